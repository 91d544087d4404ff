// The error convention of every C++ component: a function that can fail
// returns a Result<T>, a value or an Error. The message is one complete line
// naming the file, the key or row, and the fault; it is shown as it is, so a
// caller adds context in front of it and nothing after. A component may throw
// inside itself, but turns what it throws into an Error before it returns.
#ifndef MIRVO_COMMON_RESULT_H
#define MIRVO_COMMON_RESULT_H

#include <string>
#include <utility>
#include <variant>

namespace mirvo {

struct Error {
    std::string message;
};

template <class T> class Result {
  public:
    Result(T value) : state_(std::move(value)) {}
    Result(Error error) : state_(std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T &value() { return std::get<0>(state_); }
    const T &value() const { return std::get<0>(state_); }
    T &operator*() { return value(); }
    const T &operator*() const { return value(); }
    T *operator->() { return &value(); }
    const T *operator->() const { return &value(); }

    const Error &error() const { return std::get<1>(state_); }
    const std::string &message() const { return error().message; }

  private:
    std::variant<T, Error> state_;
};

// For operations that only succeed or fail.
struct Done {};
using Status = Result<Done>;
inline Status success() {
    return Done{};
}

} // namespace mirvo

#endif
