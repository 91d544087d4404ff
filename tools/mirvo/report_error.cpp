// The program's lines shared by every command, the fit module's included.
#include "app/text.h"
#include "commands.h"

#include <algorithm>
#include <cstdio>

namespace mirvo::cli {

void appendReportLine(std::string &report, const char *label, const std::string &text) {
    char head[16];
    std::snprintf(head, sizeof head, "%-13s", label);
    report += head + text + "\n";
}

// One line on stderr, after whatever the command printed on stdout.
void reportError(const std::string &message) {
    std::string line = message;
    std::replace(line.begin(), line.end(), '\n', ' ');
    // Names in a message come from files: bytes that are not UTF-8 or are
    // control characters are shown as \xNN.
    line = app::printable(line);
    std::fflush(stdout);
    std::fprintf(stderr, "mirvo: %s\n", line.c_str());
}

} // namespace mirvo::cli
