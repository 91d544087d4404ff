// The program's progress bar: its line, when it is drawn, and that a run
// whose standard error is not a terminal prints none.
#include "support/temp_dir.h"
#include "tools/mirvo/progress.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using mirvo::cli::ProgressBar;
using mirvo::cli::progressLine;

TEST(ProgressLine, ShareBytesRateAndTimeLeft) {
    struct Case {
        long long done, total, bytes;
        double seconds;
        const char *line;
    };
    const Case cases[] = {
        {0, 100, 0, 2.0, "[..............................]   0%  0 MB at 0 MB/s"},
        {50, 100, 500000000, 5.0,
         "[###############...............]  50%  500 MB at 100 MB/s, 5 s left"},
        {1, 3, 1000000, 0.25,
         "[##########....................]  33%  1 MB at 4 MB/s, "
         "under a second left"},
        {3, 4, 7500000000, 300.0,
         "[######################........]  75%  7.50 GB at 25 MB/s, 1 min 40 s left"},
        {1, 1000, 2000000, 10.0,
         "[..............................]   0%  2 MB at 0 MB/s, 2 h 46 min left"},
        {100, 100, 2500000000, 10.0, "[##############################] 100%  2.50 GB at 250 MB/s"},
        // A table with no rows is done at once.
        {0, 0, 0, 0.0, "[##############################] 100%  0 MB"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(progressLine(c.done, c.total, c.bytes, c.seconds), c.line);
}

std::string drawn(bool show, double delay) {
    std::FILE *stream = std::tmpfile();
    {
        ProgressBar bar(stream, show, delay);
        ProgressBar::report(0, 10, 0, &bar);
        ProgressBar::report(10, 10, 1000000, &bar);
    }
    std::fflush(stream);
    std::rewind(stream);
    std::string text;
    for (int c; (c = std::fgetc(stream)) != EOF;)
        text += static_cast<char>(c);
    std::fclose(stream);
    return text;
}

TEST(ProgressBar, DrawnInPlaceAndClearedOnlyWhenShownAndLongEnough) {
    const std::string shown = drawn(true, 0.0);
    // The start, then the end (drawn whatever the time since the last), each
    // over the line before it, and the line cleared at the close.
    EXPECT_EQ(shown.rfind("\r[..............................]   0%", 0), 0u) << shown;
    EXPECT_NE(shown.find("\r[##############################] 100%  1 MB"), std::string::npos)
        << shown;
    EXPECT_EQ(shown.substr(shown.size() - 4), "\r\x1b[K");
    EXPECT_EQ(drawn(false, 0.0), "");
    EXPECT_EQ(drawn(true, 1000.0), "");
}

// Run with standard error in a file, the program draws no bar, quiet or
// not: logs and pipes stay clean.
TEST(ProgressBar, ProgramDrawsNothingWhenStandardErrorIsNotATerminal) {
    const mirvo_test::TempDir dir("mirvo-progress");
    const std::string out = dir.file("out.fits"), err = dir.file("err.txt");
    for (const char *quiet : {"", " --quiet"}) {
        const std::string command = std::string("'") + MIRVO_CLI_PROGRAM + "' simulate '" +
                                    MIRVO_EXAMPLES_DIR + "/binary4.toml' -o '" + out + "'" + quiet +
                                    " >/dev/null 2>'" + err + "'";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
        std::ifstream in(err);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str().find('\r'), std::string::npos) << text.str();
        EXPECT_EQ(text.str().find('%'), std::string::npos) << text.str();
    }
}

} // namespace
