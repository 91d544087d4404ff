// Staging of the writer's output file.

#include "oifits/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace mirvo {

OutputFile::~OutputFile() {
    if (!tempFile_.empty()) ::unlink(tempFile_.c_str());
    if (!tempDir_.empty()) ::rmdir(tempDir_.c_str());
}

OutputFile::Preparation OutputFile::prepare(const char *path) {
    target_ = path;
    struct stat status;
    const bool exists = ::lstat(path, &status) == 0;
    // A directory cannot be replaced by a file, and a device, a FIFO or a
    // socket must not be: the rename would put a plain file in the place of
    // /dev/null or /dev/full. A symbolic link is replaced, its target left
    // alone.
    if (exists && !S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode))
        return Preparation::cannotOverwrite;
    const std::size_t slash = target_.rfind('/');
    const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    if (base.empty()) return Preparation::cannotCreate;
    std::string dir = slash == std::string::npos ? std::string(".")
                      : slash == 0               ? std::string("/")
                                                 : target_.substr(0, slash);
    if (dir.front() != '/' && dir.compare(0, 2, "./") != 0 && dir != ".") dir = "./" + dir;
    std::string pattern = dir + (dir.back() == '/' ? "" : "/") + temporaryPrefix() + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        return exists ? Preparation::cannotOverwrite : Preparation::cannotCreate;
    tempDir_ = pattern;
    fitsName_ = tempDir_ + "/oifits.tmp";
    return Preparation::ready;
}

bool OutputFile::commit() {
    if (::rename(tempFile_.c_str(), target_.c_str()) != 0) return false;
    tempFile_.clear();
    return true;
}

} // namespace mirvo
