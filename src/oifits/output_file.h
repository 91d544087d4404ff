// The writer's output file: the CFITSIO handle and the staging of a new file
// beside its target, renamed over it only once complete.
#ifndef MIRVO_OIFITS_OUTPUT_FILE_H
#define MIRVO_OIFITS_OUTPUT_FILE_H

#include <fitsio.h>

#include <string>
#include <unistd.h>

namespace mirvo {

// The start of the name of every temporary a process stages beside an
// output: ".mirvo-<pid>-". The process id lets a process remove its own
// when it is interrupted, and no other's.
inline std::string temporaryPrefix() {
    return ".mirvo-" + std::to_string(::getpid()) + "-";
}

// Closes the file on every early return; the save closes it explicitly where
// the close's own status matters.
class FitsFile {
  public:
    FitsFile() = default;
    FitsFile(const FitsFile &) = delete;
    FitsFile &operator=(const FitsFile &) = delete;
    ~FitsFile() {
        int status = 0;
        close(status);
    }
    fitsfile **address() { return &file_; }
    fitsfile *get() const { return file_; }
    // CFITSIO gives the handle back even when the close fails, so a handle
    // is closed at most once.
    void close(int &status) {
        if (file_ == nullptr) return;
        fits_close_file(file_, &status);
        file_ = nullptr;
    }

  private:
    fitsfile *file_ = nullptr;
};

// The file is built as <dir>/.mirvo-<pid>-XXXXXX/oifits.tmp, a private directory
// beside the target, and renamed over the target after a clean close. The
// private directory keeps other processes from racing for the temporary
// name, and lets CFITSIO create the file itself (it refuses to open an
// existing empty file). CFITSIO gets a name it reads literally: the disk
// file entry skips the extended file-name syntax, and a "./" in front of a
// relative name stops it from dropping leading blanks.
class OutputFile {
  public:
    enum class Preparation { ready, cannotOverwrite, cannotCreate };

    OutputFile() = default;
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    // Removes the temporary file and its directory unless committed.
    ~OutputFile();

    Preparation prepare(const char *path);

    // Name to hand to fits_create_diskfile; once CFITSIO has been asked to
    // create it, the file is removed again unless committed.
    const char *fitsName() {
        tempFile_ = fitsName_;
        return fitsName_.c_str();
    }

    bool commit();
    // The staged file's name, once CFITSIO has been asked to create it.
    const std::string &stagedName() const { return tempFile_; }

  private:
    std::string target_;
    std::string tempDir_;
    std::string fitsName_;
    std::string tempFile_;
};

} // namespace mirvo

#endif
