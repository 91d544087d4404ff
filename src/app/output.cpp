/*
 * Checks and handles the files a run touches outside the library: output paths, staged outputs,
 * whole text inputs and temporary files. A staged output is created first, then written under its
 * temporary name, and takes the requested name only through commit; destroyed before that, it
 * removes what was written. Both file classes own a name on disk, not an open descriptor, so their
 * destructors clean up by unlinking. Expected failures come back as one line of text that names
 * the file.
 */
#include "app/output.h"

#include "oifits/output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace mirvo::app {

namespace {

// A bare name such as "out.fits" has an empty parent, which becomes "." so that stat and access
// are given a folder that exists.
std::string folderOf(const std::string &path) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

} // namespace

Status checkOutputPath(const std::string &path) {
    if (path.empty()) return Error{"the output path is empty"};
    struct stat st {};
    // A stat that fails is no error here: the output may not exist yet, and the folder checks
    // below then decide. Links are followed, so a link to a regular file passes.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return Error{path + ": cannot write the output: " +
                     (S_ISDIR(st.st_mode) ? "it is a directory" : "it is not a regular file")};
    const std::string folder = folderOf(path);
    if (::stat(folder.c_str(), &st) != 0)
        return Error{path + ": cannot write the output: folder " + folder + ": " +
                     std::strerror(errno)};
    if (!S_ISDIR(st.st_mode))
        return Error{path + ": cannot write the output: " + folder + " is not a directory"};
    // Adding or renaming an entry needs both write and search permission on the folder. The
    // permissions of an existing output are not asked, since a rename replaces its entry rather
    // than writing into it.
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return Error{path + ": cannot write the output in " + folder + ": " + std::strerror(errno)};
    return success();
}

Status checkOutputApart(const std::string &output, const std::vector<std::string> &inputs) {
    namespace fs = std::filesystem;
    struct stat out {};
    // An existing output is compared by device and inode, which also finds hard links and links
    // under another name. One that does not exist has no inode, so names are compared instead.
    const bool outputExists = ::stat(output.c_str(), &out) == 0;
    std::error_code error;
    // Resolves the part of the path that exists and normalises the rest, so "data/../new.fits" and
    // "new.fits" compare equal.
    const fs::path outputName = fs::weakly_canonical(fs::absolute(output, error), error);
    for (const std::string &input : inputs) {
        if (input.empty() || input == "-") continue;
        struct stat in {};
        bool same = false;
        if (outputExists) {
            same = ::stat(input.c_str(), &in) == 0 && in.st_dev == out.st_dev &&
                   in.st_ino == out.st_ino;
        } else {
            std::error_code e;
            const fs::path inputName = fs::weakly_canonical(fs::absolute(input, e), e);
            same = !e && !error && inputName == outputName;
        }
        if (same)
            return Error{output + ": the output is the same file as " + input +
                         ", which writing it would destroy; choose another name"};
    }
    return success();
}

Result<std::unique_ptr<StagedOutput>> StagedOutput::create(const std::string &path) {
    const Status writable = checkOutputPath(path);
    if (!writable) return Error{writable.message()};
    const std::string folder = folderOf(path);
    std::string temporary = folder + "/" + temporaryPrefix() + "XXXXXX.fits";
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back('\0');
    // The 5 is the length of ".fits": the six X before that suffix are replaced in place, which is
    // why the name sits in a writable buffer ending in a null character.
    const int fd = ::mkstemps(name.data(), 5);
    if (fd < 0)
        return Error{path + ": cannot write the output in " + folder + ": " + std::strerror(errno)};
    ::close(fd);
    temporary = name.data();
    // The name stays reserved for the writer, which creates the file afresh
    // (with the usual permissions) once this placeholder is gone.
    ::unlink(temporary.c_str());
    return std::unique_ptr<StagedOutput>(new StagedOutput(path, temporary));
}

StagedOutput::~StagedOutput() {
    // After a commit the temporary name is no longer this object's to remove. If nothing was ever
    // written, the unlink simply fails and is ignored.
    if (!committed_) ::unlink(temporary_.c_str());
}

Status StagedOutput::commitText(const std::string &text) {
    {
        // The inner block closes the stream before commit looks at the file's size and renames it.
        // The flush comes before the test so that a full disk shows up there and not in the
        // stream's destructor, where it would be lost.
        std::ofstream out(temporary_, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) return Error{path_ + ": cannot be written"};
    }
    return commit();
}

Status StagedOutput::commit() {
    struct stat st {};
    // The writer's word is not enough: an absent or empty file is an error, so commitText with an
    // empty text fails too. committed_ stays false and the destructor tidies up.
    if (::stat(temporary_.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
        return Error{path_ + ": the conversion reported success but wrote no file"};
    // Both names lie in the same folder, hence normally on one file system, where rename replaces
    // an existing output in one step.
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0)
        return Error{path_ + ": cannot move the written file into place: " + std::strerror(errno)};
    committed_ = true;
    return success();
}

// O_NONBLOCK keeps the open from waiting on a pipe that has no writer, so the type check below is
// reached and can refuse it.
Result<std::string> readWholeFile(const std::string &path) {
    // Opened first and checked on the descriptor: the file checked is the
    // file read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Error{path + ": cannot open: " + std::strerror(errno)};
    // From here the stream owns the descriptor, and every later return closes both.
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> in(::fdopen(fd, "rb"), std::fclose);
    if (!in) {
        ::close(fd);
        return Error{path + ": cannot open: " + std::strerror(errno)};
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Error{path + ": cannot read: " + std::strerror(errno)};
    if (S_ISDIR(st.st_mode)) return Error{path + ": cannot read: it is a directory"};
    // A pipe or a device has no end to count on (/dev/zero never ends).
    if (!S_ISREG(st.st_mode))
        return Error{path + ": cannot read: it is not a regular file (a pipe or a device)"};
    if (static_cast<unsigned long long>(st.st_size) > maxTextInputBytes)
        return Error{path + ": cannot read: " + std::to_string(st.st_size) +
                     " bytes, more than a text input may hold (1 GB)"};
    // One block of the file's size, filled in large reads: a table of
    // gigabytes is held once, not in the copies a growing stream makes. A
    // file that grows meanwhile is read up to the limit only.
    std::string content;
    content.reserve(static_cast<std::size_t>(st.st_size));
    std::vector<char> chunk(std::size_t{1} << 20);
    for (;;) {
        const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), in.get());
        content.append(chunk.data(), n);
        // Exactly 1 GB (2^30 bytes) is still accepted. Testing after each block means that at most
        // one block of 1 MiB is held beyond the limit.
        if (content.size() > maxTextInputBytes)
            return Error{path + ": cannot read: more than a text input may hold (1 GB)"};
        // A short block means the end or an error, which ferror tells apart below. A file of 2.5
        // MiB takes three reads; one of exactly 2 MiB also takes three, the last returning 0.
        if (n < chunk.size()) break;
    }
    if (std::ferror(in.get())) return Error{path + ": read error: " + std::strerror(errno)};
    return content;
}

std::string temporaryFolder() {
    const char *folder = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return folder && *folder ? folder : "/tmp";
}

Result<std::unique_ptr<TemporaryFile>> TemporaryFile::create(const std::string &stem,
                                                             const std::string &content) {
    std::string name = temporaryFolder() + "/" + temporaryPrefix() + stem + "-XXXXXX";
    // Replaces the X in `name` itself, so the string holds the real path from here on.
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return Error{name + ": cannot create a temporary file: " + std::strerror(errno)};
    // The object takes the name over before anything is written, so a failed write below also
    // removes the file.
    std::unique_ptr<TemporaryFile> file(new TemporaryFile(name));
    std::size_t done = 0;
    while (done < content.size()) {
        // A write may take fewer bytes than asked; the loop goes on from `done`. Empty content
        // skips it and leaves an empty file.
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n <= 0) {
            // Kept because close may change errno before the message is made.
            const int error = errno;
            ::close(fd);
            return Error{name + ": cannot write a temporary file: " + std::strerror(error)};
        }
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result counts as well.
    if (::close(fd) != 0)
        return Error{name + ": cannot write a temporary file: " + std::strerror(errno)};
    return file;
}

TemporaryFile::~TemporaryFile() {
    ::unlink(path_.c_str());
}

} // namespace mirvo::app
