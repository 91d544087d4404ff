// Helpers of the bad-input tests: work done in a child process (as another
// user, or on a small file system of its own), programs run with their
// output captured, files read and listed.
#ifndef MIRVO_TESTS_BADINPUT_SUPPORT_H
#define MIRVO_TESTS_BADINPUT_SUPPORT_H

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define MIRVO_UNDER_VALGRIND() (RUNNING_ON_VALGRIND != 0)
#else
#define MIRVO_UNDER_VALGRIND() false
#endif

namespace badinput {

constexpr uid_t nobodyId = 65534;

inline std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::string &path, const std::string &contents) {
    std::ofstream(path, std::ios::binary) << contents;
}

inline bool exists(const std::string &path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Names in a folder, "." and ".." left out.
inline std::vector<std::string> entries(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = ::opendir(dir.c_str())) {
        while (const dirent *e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(d);
    }
    return names;
}

inline bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

struct ChildOutcome {
    bool exited = false; // false: killed by a signal
    int code = -1;       // the child's exit status
    std::string output;  // its standard output and standard error
    long peakKb = 0;     // its peak resident set
};

// Runs `body` in a child process whose standard output and error go to a
// file that is read back; the child ends with the body's result, without
// running the parent's exit handlers.
inline ChildOutcome inChild(const std::function<int()> &body) {
    char name[] = "/tmp/mirvo-badinput-out-XXXXXX";
    const int fd = ::mkstemp(name);
    ChildOutcome outcome;
    if (fd < 0) return outcome;
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        const int code = body();
        std::fflush(nullptr);
        ::_exit(code);
    }
    int status = 0;
    struct rusage usage {};
    if (pid > 0) ::wait4(pid, &status, 0, &usage);
    ::close(fd);
    outcome.exited = pid > 0 && WIFEXITED(status);
    outcome.code = outcome.exited ? WEXITSTATUS(status) : -1;
    outcome.output = readFile(name);
    outcome.peakKb = usage.ru_maxrss;
    ::unlink(name);
    return outcome;
}

// In a child: gives up root for the user nobody. False when that is not
// possible (not root, or no such capability).
inline bool becomeNobody() {
    return ::setgroups(0, nullptr) == 0 && ::setgid(nobodyId) == 0 && ::setuid(nobodyId) == 0 &&
           ::geteuid() == nobodyId;
}

// In a child: mounts a tmpfs of `kilobytes` at `dir` in a mount namespace
// of the child's own, so that nothing outside sees it. Empty on success,
// else why it could not be done.
inline std::string mountSmallFileSystem(const std::string &dir, int kilobytes) {
    if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    // Source and type are not used for a change of propagation, but are
    // given: some checkers read them.
    if (::mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("private mounts: ") + std::strerror(errno);
    const std::string options = "size=" + std::to_string(kilobytes) + "k";
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0)
        return std::string("mount tmpfs: ") + std::strerror(errno);
    return {};
}

// Whether a child can drop to nobody and mount a tmpfs: asked once.
inline bool childCanBecomeNobody() {
    static const bool can = inChild([] { return becomeNobody() ? 0 : 1; }).code == 0;
    return can;
}

inline bool childCanMount() {
    static const bool can = inChild([] {
                                char dir[] = "/tmp/mirvo-badinput-mnt-XXXXXX";
                                if (::mkdtemp(dir) == nullptr) return 1;
                                const bool ok = mountSmallFileSystem(dir, 64).empty();
                                ::umount(dir);
                                ::rmdir(dir);
                                return ok ? 0 : 1;
                            }).code == 0;
    return can;
}

struct ProgramOutcome {
    int status = -1; // exit status, -1 when it did not exit
    std::string out;
    std::string err;
};

// Runs a program with its standard output and error captured apart.
inline ProgramOutcome runProgram(const std::vector<std::string> &args) {
    char outName[] = "/tmp/mirvo-badinput-stdout-XXXXXX";
    char errName[] = "/tmp/mirvo-badinput-stderr-XXXXXX";
    const int outFd = ::mkstemp(outName);
    const int errFd = ::mkstemp(errName);
    // Readable by a child that has given up root.
    ::fchmod(outFd, 0666);
    ::fchmod(errFd, 0666);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(outFd, 1);
        ::dup2(errFd, 2);
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
    ::close(outFd);
    ::close(errFd);
    ProgramOutcome r;
    r.status = pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = readFile(outName);
    r.err = readFile(errName);
    ::unlink(outName);
    ::unlink(errName);
    return r;
}

} // namespace badinput

#endif
