// How the Python package enters the library: one process-wide lock, the
// interpreter's lock released while the library works, and the library's
// own lines kept out of the host's streams unless they are asked for.
#ifndef MIRVO_PYTHON_CALL_GUARD_H
#define MIRVO_PYTHON_CALL_GUARD_H

#include <cstdio>
#include <mutex>
#include <pybind11/pybind11.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace mirvo::python {

// Becomes mirvo.Error, carrying its one line.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Everything the library writes on one file descriptor while this lives
// goes to a temporary file instead. The descriptor is the process's, so a
// line another thread writes in the meantime is caught as well.
class CapturedStream {
  public:
    explicit CapturedStream(int fd);
    ~CapturedStream();
    CapturedStream(const CapturedStream &) = delete;
    CapturedStream &operator=(const CapturedStream &) = delete;
    // Restores the descriptor and returns what was written.
    std::string finish();

  private:
    int fd_;
    int saved_ = -1;
    std::FILE *file_ = nullptr;
};

// Held for the whole of every call into the library, with the interpreter
// unlocked so that other Python threads go on. The library keeps its state
// in globals and is not re-entrant; the lock serialises threads of one
// process. Declared in this order, the library lock is given up before the
// interpreter's is taken back.
class LibraryCall {
  public:
    LibraryCall() = default;

  private:
    pybind11::gil_scoped_release unlocked_;
    std::lock_guard<std::mutex> serialised_{lock()};
    static std::mutex &lock();
};

// A library call that prints. Its informational lines (noise set-up,
// progress) are switched off unless `verbose`; standard error, where
// warnings and failure lines go whatever the switch says, is captured, and
// with `verbose` written back unchanged.
class PrintingCall {
  public:
    explicit PrintingCall(bool verbose);
    ~PrintingCall();
    // Ends the capture: the lines written on standard error, without
    // their newlines.
    std::vector<std::string> finish();

  private:
    bool verbose_;
    int previousQuiet_;
    CapturedStream err_{2};
    bool finished_ = false;
};

} // namespace mirvo::python

#endif
