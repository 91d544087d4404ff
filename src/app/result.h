// Result type of the command-line program's readers: a value or one line
// of error text. The readers never throw and never exit, so a fuzzer or a
// test can drive them with arbitrary bytes.
#ifndef MIRVO_APP_RESULT_H
#define MIRVO_APP_RESULT_H

#include <string>
#include <utility>
#include <variant>

namespace mirvo::app {

// One line, complete: it names the file, the line or key, and the fault.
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

} // namespace mirvo::app

#endif
