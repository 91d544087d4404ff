// Output files. The conversion's is staged by the library itself (written
// beside its target and renamed over it only once complete), so the program
// only checks its path before any work. Files the program writes itself,
// such as `mirvo adf`'s, are staged here in the same way: a failed run
// leaves an existing file untouched and never leaves half a file under the
// requested name.
#ifndef MIRVO_APP_OUTPUT_H
#define MIRVO_APP_OUTPUT_H

#include "app/result.h"

#include <memory>
#include <string>
#include <vector>

namespace mirvo::app {

// Checks that `path` can be written: it is not empty, not a folder or a
// special file, and its folder exists and takes new files.
Status checkOutputPath(const std::string &path);

// Refuses an output that is the same file as one of `inputs` (the same
// device and inode, links followed), or, when the output does not exist
// yet, one whose folder and name are an input's. Writing it would destroy
// the input the run reads. Empty input paths and "-" are skipped.
Status checkOutputApart(const std::string &output, const std::vector<std::string> &inputs);

class StagedOutput {
  public:
    // Checks the path as checkOutputPath does and reserves the temporary
    // name beside it.
    static Result<std::unique_ptr<StagedOutput>> create(const std::string &path);
    ~StagedOutput();
    StagedOutput(const StagedOutput &) = delete;
    StagedOutput &operator=(const StagedOutput &) = delete;

    const std::string &temporaryPath() const { return temporary_; }
    const std::string &path() const { return path_; }
    // Moves the written file to its name; afterwards nothing is removed.
    Status commit();
    // Writes `text` in full under the temporary name, then commits it.
    Status commitText(const std::string &text);

  private:
    StagedOutput(std::string path, std::string temporary)
        : path_(std::move(path)), temporary_(std::move(temporary)) {}
    std::string path_;
    std::string temporary_;
    bool committed_ = false;
};

// The temporary folder: $TMPDIR, else /tmp.
std::string temporaryFolder();

// A file of given content in the temporary folder, removed when the object
// goes (or, as every temporary, when the run is interrupted).
class TemporaryFile {
  public:
    static Result<std::unique_ptr<TemporaryFile>> create(const std::string &stem,
                                                         const std::string &content);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;
    const std::string &path() const { return path_; }

  private:
    explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

// The largest text input read (observation, model, array and UV-table
// files): it is held in memory whole.
inline constexpr unsigned long long maxTextInputBytes = 1ULL << 30;

// Reads a whole regular file of at most maxTextInputBytes; the error names
// the file and the reason.
Result<std::string> readWholeFile(const std::string &path);

} // namespace mirvo::app

#endif
