/*
 * Formats a progress line and redraws it in place on a stream. The static report forwards each
 * callback to update, which decides from the elapsed time whether to draw and records that it did;
 * the destructor erases the line only if that record is set. Times are seconds since construction.
 */
#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace mirvo::cli {
namespace {

constexpr int barWidth = 30;
// Redraws at most ten times a second, and at the end.
constexpr double redrawInterval = 0.1;

// Units are decimal, and less than half a megabyte shows as "0 MB".
std::string megabytes(double bytes) {
    char text[32];
    if (bytes >= 1e9)
        std::snprintf(text, sizeof text, "%.2f GB", bytes / 1e9);
    else
        std::snprintf(text, sizeof text, "%.0f MB", bytes / 1e6);
    return text;
}

// Seconds are rounded below a minute and cut off above it: 59.6 gives "60 s", 125.9 gives "2 min
// 05 s".
std::string duration(double seconds) {
    char text[32];
    if (seconds < 1)
        std::snprintf(text, sizeof text, "under a second");
    else if (seconds < 60)
        std::snprintf(text, sizeof text, "%.0f s", seconds);
    else if (seconds < 3600)
        std::snprintf(text, sizeof text, "%d min %02d s", static_cast<int>(seconds) / 60,
                      static_cast<int>(seconds) % 60);
    else
        std::snprintf(text, sizeof text, "%d h %02d min", static_cast<int>(seconds) / 3600,
                      static_cast<int>(seconds) % 3600 / 60);
    return text;
}

} // namespace

std::string progressLine(long long done, long long total, long long bytes, double seconds) {
    // A total of 0 or less counts as finished, avoiding a division by zero; the clamp keeps
    // barWidth - filled from going negative when done exceeds total.
    const double share = total > 0 ? std::clamp(static_cast<double>(done) / total, 0.0, 1.0) : 1.0;
    // Truncated, like the percentage: 199 of 200 draws 29 of 30 marks and 99%.
    const int filled = static_cast<int>(share * barWidth);
    std::string line = "[" + std::string(filled, '#') + std::string(barWidth - filled, '.') + "]";
    char percent[16];
    std::snprintf(percent, sizeof percent, " %3d%%", static_cast<int>(share * 100));
    line += percent;
    line += "  " + megabytes(static_cast<double>(bytes));
    if (seconds > 0) line += " at " + megabytes(bytes / seconds) + "/s";
    // Extrapolates the mean rate so far: 25% after 10 s leaves 10 * 0.75 / 0.25 = 30 s.
    if (share > 0 && share < 1) line += ", " + duration(seconds * (1 - share) / share) + " left";
    return line;
}

ProgressBar::ProgressBar(std::FILE *stream, bool show, double delaySeconds)
    : stream_(stream), show_(show), delay_(delaySeconds), start_(std::chrono::steady_clock::now()) {
}

ProgressBar::~ProgressBar() {
    if (!drawn_) return;
    // Back to the start of the line, which is then cleared.
    std::fputs("\r\x1b[K", stream_);
    std::fflush(stream_);
}

bool ProgressBar::showOnStandardError(bool quiet) {
    return !quiet && ::isatty(STDERR_FILENO) == 1;
}

// Static so that it fits a plain function pointer; self must point to a live ProgressBar.
void ProgressBar::report(long long done, long long total, long long bytes, void *self) {
    static_cast<ProgressBar *>(self)->update(done, total, bytes);
}

void ProgressBar::update(long long done, long long total, long long bytes) {
    if (!show_) return;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    if (seconds < delay_) return;
    // lastDraw_ starts at -1, so the first draw after the delay is not held back; the final call
    // skips this interval but not the delay.
    if (done < total && seconds - lastDraw_ < redrawInterval) return;
    lastDraw_ = seconds;
    std::fprintf(stream_, "\r%s\x1b[K", progressLine(done, total, bytes, seconds).c_str());
    std::fflush(stream_);
    drawn_ = true;
}

} // namespace mirvo::cli
