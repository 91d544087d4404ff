// How the Python package enters the library: one process-wide lock, the
// interpreter's lock released while the library works, and the library's
// own lines kept out of the host's streams unless they are asked for.
#ifndef MIRVO_PYTHON_CALL_GUARD_H
#define MIRVO_PYTHON_CALL_GUARD_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <pybind11/pybind11.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace mirvo::python {

// Text read from a file as a Python str. Its bytes need not be UTF-8 (a
// header byte 0xE8): one that does not decode is shown as \xe8 rather than
// failing the call.
inline pybind11::str text(const std::string &bytes) {
    PyObject *decoded = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()),
                                             "backslashreplace");
    if (!decoded) throw pybind11::error_already_set();
    return pybind11::reinterpret_steal<pybind11::str>(decoded);
}

// A path as os.fsdecode gives it, so that it opens the same file again.
inline pybind11::str pathText(const std::string &bytes) {
    PyObject *decoded =
        PyUnicode_DecodeFSDefaultAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
    if (!decoded) throw pybind11::error_already_set();
    return pybind11::reinterpret_steal<pybind11::str>(decoded);
}

// A list of texts read from files.
inline pybind11::list texts(const std::vector<std::string> &items) {
    pybind11::list out;
    for (const std::string &item : items)
        out.append(text(item));
    return out;
}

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

// Runs `work` on a thread of its own while the calling thread, with the
// interpreter unlocked, lets it run its signal handlers every 0.1 s. When
// one raises (Ctrl-C's KeyboardInterrupt), `stop` is set for `work` to end
// early, and once it has ended true is returned with the exception pending:
// the caller throws pybind11::error_already_set after locking the
// interpreter again, and writes nothing. Only the main thread gets signals.
template <class Work> bool runInterruptibly(std::atomic<bool> &stop, Work &&work) {
    std::exception_ptr failure;
    std::mutex m;
    std::condition_variable ended;
    bool done = false;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard<std::mutex> hold(m);
        done = true;
        ended.notify_one();
    });
    bool interrupted = false;
    std::unique_lock<std::mutex> hold(m);
    while (!ended.wait_for(hold, std::chrono::milliseconds(100), [&] { return done; })) {
        if (interrupted) continue;
        hold.unlock();
        {
            pybind11::gil_scoped_acquire locked;
            interrupted = PyErr_CheckSignals() != 0;
        }
        if (interrupted) stop = true;
        hold.lock();
    }
    hold.unlock();
    worker.join();
    if (failure && !interrupted) std::rethrow_exception(failure);
    return interrupted;
}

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
