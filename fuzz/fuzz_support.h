// Small helpers shared by the fuzz targets.
#ifndef MIRVO_FUZZ_SUPPORT_H
#define MIRVO_FUZZ_SUPPORT_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace mirvo::fuzz {

// Ends the run as a crash with a line saying which property broke, so that
// libFuzzer keeps the input.
[[noreturn]] inline void broken(const char *what) {
    std::fprintf(stderr, "fuzz property broken: %s\n", what);
    std::abort();
}

inline void require(bool holds, const char *what) {
    if (!holds) broken(what);
}

// A file in memory with a path that fopen can open: the bytes of one run
// are written there instead of to the disk.
class MemoryFile {
  public:
    MemoryFile() : fd_(::memfd_create("mirvo-fuzz", MFD_CLOEXEC)) {
        require(fd_ >= 0, "memfd_create");
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    MemoryFile(const MemoryFile &) = delete;
    MemoryFile &operator=(const MemoryFile &) = delete;
    ~MemoryFile() { ::close(fd_); }

    void write(const std::uint8_t *data, std::size_t size) {
        require(::ftruncate(fd_, 0) == 0, "ftruncate");
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
            require(n > 0, "pwrite");
            done += static_cast<std::size_t>(n);
        }
    }
    const std::string &path() const { return path_; }

  private:
    int fd_;
    std::string path_;
};

} // namespace mirvo::fuzz

#endif
