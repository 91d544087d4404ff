// `mirvo info` reads the rows in blocks and finds its medians over passes:
// the reader's blocks against its whole read, the exact median against a
// sort, and the summary's text the same whatever the block and the median's
// budget, on the examples and on tables of several blocks.

#include "read/oifits_read.h"
#include "support/badinput_support.h"
#include "support/temp_dir.h"
#include "tools/mirvo/exact_median.h"
#include "tools/mirvo/oifits_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

namespace oi = mirvo::oifits;
using mirvo::cli::ExactMedian;
using mirvo::cli::SummaryReading;

const std::string program = MIRVO_CLI_PROGRAM;
const std::string examples = MIRVO_EXAMPLES_DIR;

// The median by sorting everything.
double sortedMedian(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    // The index is past the middle for an even count: 5 values give half = 2 and the answer
    // values[2], 4 values give half = 2 and the mean of values[2] and values[1]. An empty vector
    // has no values[half] to read, so a caller must check for values first.
    const std::size_t half = values.size() / 2;
    return values.size() % 2 == 1 ? values[half] : (values[half] + values[half - 1]) / 2;
}

// The same values are fed pass after pass until endPass() returns true, and the result is compared
// with the sort by exact equality. The seed is fixed, so a failing draw comes back on the next
// run.
TEST(ExactMedian, MatchesASortOverAsManyPassesAsItNeeds) {
    std::mt19937_64 random(27);
    std::normal_distribution<double> normal(50.0, 10.0);
    // Captures the generator by reference, so successive calls carry on the sequence and the
    // samples in the table differ from one another.
    const auto draws = [&](std::size_t n) {
        std::vector<double> v(n);
        for (double &x : v)
            x = normal(random);
        return v;
    };
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> close; // equal in all but their last bits
    // The 37 steps of 1e-15 are about 4.5 units in the last place at 1.0, so they stay distinct,
    // and each value occurs 999 / 37 = 27 times. All lie within 4e-14 of 1.0, so the leading 20
    // bits cannot tell them apart and a further pass has to.
    for (int k = 0; k < 999; ++k)
        close.push_back(std::nextafter(1.0 + (k % 37) * 1e-15, 2.0));
    struct Case {
        const char *name;
        std::vector<double> values;
        std::size_t budget;
    };
    // The budgets are set against the number of values: 1001 draws fit in 1 << 20 but not in 10.
    // In "all equal" no narrowing of the range can bring 5000 copies down to 3, so the median must
    // be settled without holding them. With signs and infinities the middle pair is -0.5 and
    // 1e-300, which gives -0.25.
    const Case cases[] = {
        {"one value", {3.5}, 1},
        {"two values", {2.0, 1.0}, 1},
        {"odd count, held", draws(1001), 1 << 20},
        {"odd count, over the budget", draws(1001), 10},
        {"even count, over the budget", draws(1000), 10},
        {"all equal", std::vector<double>(5000, 68.58), 3},
        {"few distinct values", {3, 1, 2, 2, 3, 1, 1, 2, 3, 3, 2, 1, 2, 2}, 2},
        {"signs and infinities", {-inf, 4.0, -0.5, inf, -3.0, 2.0, 1e-300, -1e300}, 2},
        {"equal in their leading bits", close, 2},
    };
    for (const Case &c : cases) {
        // One object lives through all passes of a case, since what a pass learns has to reach the
        // next one.
        ExactMedian median(c.budget);
        int passes = 0;
        do {
            ++passes;
            for (double x : c.values)
                median.add(x);
        } while (!median.endPass());
        // The count is that of one pass: values added again in later passes must not raise it.
        EXPECT_EQ(median.count(), static_cast<long>(c.values.size())) << c.name;
        EXPECT_EQ(median.value(), sortedMedian(c.values)) << c.name;
        // A first histogram of 20 bits, then at most one of the 44 others.
        EXPECT_LE(passes, 3) << c.name;
    }
    // With no values the first endPass() already ends the work. value() is not compared here,
    // because a sort of nothing has no median either.
    ExactMedian none;
    EXPECT_TRUE(none.endPass());
    EXPECT_EQ(none.count(), 0);
}

class InfoStream : public ::testing::Test {
  protected:
    std::string path(const std::string &name) const { return scratch.file(name); }
    // Returns the path even when the run fails: a function with a return value cannot use ASSERT,
    // so the failure is recorded here and the caller goes on to read the file.
    std::string simulate(const std::string &toml, const std::string &name) const {
        const badinput::ProgramOutcome r =
            badinput::runProgram({program, "simulate", toml, "-o", path(name)});
        EXPECT_EQ(r.status, 0) << r.err;
        return path(name);
    }
    // The binary star of the examples over 201 hour angles and 500
    // channels: OI_VIS2 of 10 MB, OI_VIS of 20 MB, each more than one
    // block the reader hands over.
    std::string largeBinary() const {
        std::string toml = badinput::readFile(examples + "/binary4.toml");
        // The edited copy is written to the scratch directory, so the array file needs its
        // directory spelled out. The step of 0.02 yields the 201 hour angles, as 200 steps across
        // a span of 4. Each pattern replaces its first occurrence, and the closing brace or
        // trailing space in it is part of the match.
        const std::pair<std::string, std::string> edits[] = {
            {"file = \"array4.adf\"", "file = \"" + examples + "/array4.adf\""},
            {"step = 1.0 }", "step = 0.02 }"},
            {"step = 0.04 ", "step = 0.0005 "},
            {"channels = 6", "channels = 500"},
        };
        for (const auto &[from, to] : edits) {
            // EXPECT_NE does not stop the function, and replace() at npos would throw, hence the
            // second test before replacing.
            const std::size_t at = toml.find(from);
            EXPECT_NE(at, std::string::npos) << from;
            if (at != std::string::npos) toml.replace(at, from.size(), to);
        }
        badinput::writeFile(path("large.toml"), toml);
        return simulate(path("large.toml"), "large.fits");
    }
    // A failed read gives an empty text, which could equal another empty text; the EXPECT_TRUE has
    // marked the test as failed by then.
    static std::string summary(const std::string &file, const SummaryReading &reading) {
        const auto s = mirvo::cli::readOifitsSummary(file, reading);
        EXPECT_TRUE(s) << (s ? "" : s.error().message);
        return s ? mirvo::cli::formatOifitsSummary(*s, file) : std::string();
    }
    const mirvo_test::TempDir scratch{"mirvo-info-stream"};
};

TEST_F(InfoStream, BlocksHoldTheRowsOfTheWholeReadInOrder) {
    const std::string file = largeBinary();
    const auto whole = oi::read(file);
    ASSERT_TRUE(whole) << whole.error().message;
    // Zero does not mean one block for the whole table: more than one block is expected for it
    // below, as for 7 rows.
    for (std::size_t rows : {std::size_t{0}, std::size_t{7}}) {
        std::vector<std::size_t> starts;
        std::vector<double> vis2, visPhi, t3Phi;
        std::vector<int> stations;
        oi::Blocks blocks;
        blocks.rows = rows;
        // The callbacks append block after block, so the joined vectors equal the whole read only
        // if no row is skipped, repeated or moved.
        blocks.vis2 = [&](const oi::Vis2 &t) {
            starts.push_back(t.firstRow);
            EXPECT_EQ(t.vis2Data.size(), t.rows * t.channels);
            vis2.insert(vis2.end(), t.vis2Data.begin(), t.vis2Data.end());
            stations.insert(stations.end(), t.station.begin(), t.station.end());
        };
        blocks.vis = [&](const oi::Vis &t) {
            visPhi.insert(visPhi.end(), t.visPhi.begin(), t.visPhi.end());
        };
        blocks.t3 = [&](const oi::T3 &t) {
            t3Phi.insert(t3Phi.end(), t.t3Phi.begin(), t.t3Phi.end());
        };
        const auto streamed = oi::stream(file, blocks);
        ASSERT_TRUE(streamed) << streamed.error().message;
        // The tables come with their rows counted and none held.
        ASSERT_EQ(streamed->vis2.size(), 1u);
        EXPECT_EQ(streamed->vis2[0].rows, whole->vis2[0].rows);
        EXPECT_TRUE(streamed->vis2[0].vis2Data.empty());
        EXPECT_EQ(streamed->vis2[0].effWave, whole->vis2[0].effWave);
        EXPECT_GT(starts.size(), 1u) << "rows per block " << rows;
        EXPECT_EQ(starts.front(), 0u);
        EXPECT_EQ(vis2, whole->vis2[0].vis2Data);
        EXPECT_EQ(stations, whole->vis2[0].station);
        EXPECT_EQ(visPhi, whole->vis[0].visPhi);
        EXPECT_EQ(t3Phi, whole->t3[0].t3Phi);
    }
    // A fault in a block is the whole read's fault.
    const auto missing = oi::stream(path("absent.fits"), oi::Blocks{});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, oi::read(path("absent.fits")).error().message);
}

TEST_F(InfoStream, TheSummaryIsTheSameTextWhateverTheBlocksAndTheMedianBudget) {
    struct Case {
        std::string file;
        std::vector<SummaryReading> readings;
    };
    const std::vector<SummaryReading> every = {{1, 1}, {2, 2}, {7, 3}, {0, 1}, {1, 1 << 22}};
    const Case cases[] = {
        {simulate(examples + "/binary4.toml", "binary4.fits"), every},
        {simulate(examples + "/ldstar6.toml", "ldstar6.fits"), every},
        {simulate(examples + "/spotted6.toml", "spotted6.fits"), every},
        {largeBinary(), {{0, 1}, {7, 2}}},
    };
    for (const Case &c : cases) {
        // The reference uses the default reading, and both the other readings and the program's
        // own output are held against it. The path is part of the formatted text, so the same
        // c.file goes to all of them.
        const std::string reference = summary(c.file, {});
        for (const SummaryReading &r : c.readings)
            EXPECT_EQ(summary(c.file, r), reference)
                << c.file << ", " << r.blockRows << " rows a block, median budget "
                << r.medianBudget;
        // What the program prints.
        const badinput::ProgramOutcome run = badinput::runProgram({program, "info", c.file});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, reference);

        // The medians against a sort of the whole read's values.
        const auto whole = oi::read(c.file);
        ASSERT_TRUE(whole);
        // The summary's selection rebuilt by hand: unflagged, finite and with a positive error. A
        // NaN error fails the comparison with 0 and drops out too.
        std::vector<double> snr;
        for (const oi::Vis2 &t : whole->vis2)
            for (std::size_t k = 0; k < t.vis2Data.size(); ++k)
                if (!t.flag[k] && std::isfinite(t.vis2Data[k]) && t.vis2Err[k] > 0)
                    snr.push_back(t.vis2Data[k] / t.vis2Err[k]);
        const auto s = mirvo::cli::readOifitsSummary(c.file, {3, 5});
        ASSERT_TRUE(s);
        ASSERT_EQ(s->vis2Snr.count, static_cast<long>(snr.size())) << c.file;
        // sortedMedian() cannot take an empty vector; for a file without usable values the equal
        // counts above are the whole check.
        if (!snr.empty()) {
            EXPECT_EQ(s->vis2Snr.value, sortedMedian(snr)) << c.file;
        }
    }
}

} // namespace
