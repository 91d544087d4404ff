// The library's own lines under -v: its noise set-up lines of bare numbers
// are shown with the names and units of their values.
#ifndef MIRVO_TOOLS_LIBRARY_LINES_H
#define MIRVO_TOOLS_LIBRARY_LINES_H

#include <cstddef>
#include <string>
#include <thread>

namespace mirvo::cli {

// `line` (without its newline) with its values named when it is a line of
// bare numbers as long as the next set-up line expected; `next` counts the
// set-up lines seen and moves on. Any other line is returned as it is.
std::string labelLibraryLine(const std::string &line, std::size_t &next);

// While it lives, and `on`, what is written to standard output passes
// through labelLibraryLine on its way there.
class LabelledLibraryLines {
  public:
    explicit LabelledLibraryLines(bool on);
    ~LabelledLibraryLines();
    LabelledLibraryLines(const LabelledLibraryLines &) = delete;
    LabelledLibraryLines &operator=(const LabelledLibraryLines &) = delete;

  private:
    int output_ = -1; // the real standard output
    int pipe_ = -1;   // the reading end of what standard output now is
    std::thread reader_;
};

} // namespace mirvo::cli

#endif
