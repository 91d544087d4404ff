/*
 * Keeps what the library prints out of the host's streams by pointing a descriptor at a temporary
 * file and reading the file back afterwards. PrintingCall sets the quiet switch before its capture
 * begins and undoes both in finish(), which takes effect once, whether called directly or by the
 * destructor. The switch and the descriptor belong to the process, so callers hold a LibraryCall
 * around it.
 */
#include "call_guard.h"

#include <mirvo/conversion.h>
#include <unistd.h>

namespace mirvo::python {

CapturedStream::CapturedStream(int fd) : fd_(fd) {
    std::fflush(nullptr);
    file_ = std::tmpfile();
    if (!file_) return; // nothing can be captured; the lines go where they went
    saved_ = dup(fd_);
    if (saved_ < 0 || dup2(fileno(file_), fd_) < 0) {
        if (saved_ >= 0) close(saved_);
        saved_ = -1;
        std::fclose(file_);
        file_ = nullptr;
    }
}

CapturedStream::~CapturedStream() {
    finish();
}

std::string CapturedStream::finish() {
    if (!file_) return {};
    // Text still in stdio buffers must reach the temporary file before the descriptor is given
    // back.
    std::fflush(nullptr);
    dup2(saved_, fd_);
    close(saved_);
    std::string text;
    std::rewind(file_);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0)
        text.append(buffer, n);
    std::fclose(file_);
    file_ = nullptr;
    return text;
}

std::mutex &LibraryCall::lock() {
    static std::mutex theLock;
    return theLock;
}

PrintingCall::PrintingCall(bool verbose)
    : verbose_(verbose), previousQuiet_(mirvoSetQuiet(verbose ? 0 : 1)) {}

PrintingCall::~PrintingCall() {
    finish();
}

std::vector<std::string> PrintingCall::finish() {
    if (finished_) return {};
    finished_ = true;
    const std::string errors = err_.finish();
    mirvoSetQuiet(previousQuiet_);
    if (verbose_ && !errors.empty()) {
        std::fwrite(errors.data(), 1, errors.size(), stderr);
        std::fflush(stderr);
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Empty lines are dropped and an unterminated last line is kept: "a\n\nb" gives "a" and "b".
    while (start < errors.size()) {
        std::size_t end = errors.find('\n', start);
        if (end == std::string::npos) end = errors.size();
        if (end > start) lines.push_back(errors.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

} // namespace mirvo::python
