// The progress bar of a long conversion: a line on a terminal, redrawn in
// place, with the share done, the rate and the time left.
#ifndef MIRVO_CLI_PROGRESS_H
#define MIRVO_CLI_PROGRESS_H

#include <chrono>
#include <cstdio>
#include <string>

namespace mirvo::cli {

// One line of the bar: "[#####.....]  42%  310 MB at 95 MB/s, 4 s left".
std::string progressLine(long long done, long long total, long long bytes, double seconds);

class ProgressBar {
  public:
    // Draws on `stream` when `show`, once the run has lasted `delaySeconds`:
    // a short run shows nothing. The program passes standard error, shown
    // when it is a terminal and --quiet is not given.
    ProgressBar(std::FILE *stream, bool show, double delaySeconds = 1.0);
    // Clears the line if it was drawn.
    ~ProgressBar();
    ProgressBar(const ProgressBar &) = delete;
    ProgressBar &operator=(const ProgressBar &) = delete;

    // Standard error, shown when it is a terminal, unless `quiet`.
    static bool showOnStandardError(bool quiet);

    // The library's progress function; `self` is the bar.
    static void report(long long done, long long total, long long bytes, void *self);

  private:
    void update(long long done, long long total, long long bytes);

    std::FILE *stream_;
    bool show_;
    double delay_;
    std::chrono::steady_clock::time_point start_;
    double lastDraw_ = -1.0;
    bool drawn_ = false;
};

} // namespace mirvo::cli

#endif
