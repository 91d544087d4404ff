// The program on real coverage: `mirvo info` over the OIFITS reader,
// `mirvo simulate --like` and `mirvo adf`, run as a person runs them, on
// files the program writes and on files built here with CFITSIO.

#include "read/oifits_read.h"
#include "support/badinput_support.h"
#include "support/read_file.h"
#include "support/read_support.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

namespace oi = mirvo::oifits;
using badinput::contains;
using badinput::exists;
using badinput::readFile;
using badinput::runProgram;
using badinput::writeFile;
using mirvo::testing::FitsBuilder;
using mirvo::testing::readGood;

const std::string program = MIRVO_CLI_PROGRAM;
const std::string examples = MIRVO_EXAMPLES_DIR;
constexpr double pi = 3.14159265358979323846;
// A degree holds 3600e3 milliarcseconds, so 1 mas is about 4.848e-9 rad.
constexpr double masToRadian = pi / 180.0 / 3600e3;

// Each test gets a fixture of its own and with it a scratch directory, so fixed names such as
// out.fits do not clash between tests. The program runs as a separate process, and the tests judge
// it by its exit status, its two output streams and the files it leaves.
class LikeProgram : public ::testing::Test {
  protected:
    std::string path(const std::string &name) const { return dir + "/" + name; }
    // Takes the arguments by value because the program's path is put in front of them.
    badinput::ProgramOutcome mirvo(std::vector<std::string> args) const {
        args.insert(args.begin(), program);
        return runProgram(args);
    }
    // A source-only observation file: what --like takes from it.
    std::string sourceFile(const std::string &name, const std::string &source) const {
        // The source text lands after the [instrument] table, so it has to open with a table
        // header of its own; bare keys would be read as keys of [instrument].
        writeFile(path(name), "[instrument]\nname = \"NONE\"\n\n" + source);
        return path(name);
    }
    // The limb-darkened star of the examples, simulated as it stands.
    std::string simulatedExample() const {
        // The output name is fixed, so a test that needs the file more than once keeps the
        // returned path instead of calling again.
        const badinput::ProgramOutcome r =
            mirvo({"simulate", examples + "/ldstar6.toml", "-o", path("real.fits")});
        EXPECT_EQ(r.status, 0) << r.err;
        return path("real.fits");
    }
    const mirvo_test::TempDir scratch{"mirvo-like"};
    // Initialised from scratch, so it must stay declared after it: members are built in the order
    // of their declaration.
    const std::string dir = scratch.path().string();
};

// The visibility amplitude of a uniform disk, 2 J1(x) / x. At x = 0 the quotient is 0 / 0 and its
// limit, 1, is returned instead. The result is not squared, and callers comparing with V2 multiply
// it by itself: x = 1 gives 0.880, so a V2 of 0.774.
double besselDisk(double x) {
    return x == 0 ? 1.0 : 2.0 * std::cyl_bessel_j(1.0, x) / x;
}

// ---------------------------------------------------------------- info

TEST_F(LikeProgram, InfoSummarisesEveryFileAndReportsTheBadOnes) {
    mirvo::testing::writeVersion2(path("v2.fits"));
    const std::string real = simulatedExample();
    {
        // Half the bytes of a good file make the truncated one. It is passed between two good
        // files, so the summary of the last shows that the program went on after the error.
        const std::string bytes = readFile(real);
        writeFile(path("cut.fits"), bytes.substr(0, bytes.size() / 2));
    }
    const badinput::ProgramOutcome r = mirvo({"info", path("v2.fits"), path("cut.fits"), real});
    // One unreadable file is enough for status 2, even though the other two are summarised.
    EXPECT_EQ(r.status, 2);
    // The bad file is told on one line, and the others still shown.
    EXPECT_TRUE(contains(r.err, path("cut.fits") + ": the file is truncated")) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(contains(r.out, path("v2.fits") + ": OIFITS version 2, 8 HDUs")) << r.out;
    EXPECT_TRUE(contains(r.out, real + ": OIFITS version 1, 7 HDUs")) << r.out;

    // The version 2 sample, against values worked out from its cells: the
    // baselines are the OI_VIS2 rows (12.5, -7.5) and (25, -15) m, the
    // OI_VIS row (3, 4) and the OI_T3 triangle (1, 2), (3, 4), (4, 6).
    EXPECT_TRUE(contains(r.out, "alpha Cen (TARGET_ID 1)")) << r.out;
    EXPECT_TRUE(contains(r.out, "beta Cen (TARGET_ID 5)")) << r.out;
    EXPECT_TRUE(contains(r.out, "2021-04-01 03:00:01 to 2021-04-01 12:00:00 UTC")) << r.out;
    char line[160];
    // The shortest length is the first side of the triangle, hypot(1, 2) = 2.236 m, and the
    // longest the second OI_VIS2 row, hypot(25, 15) = 29.15 m. The range therefore has to draw on
    // more than one kind of table.
    std::snprintf(line, sizeof line,
                  "baselines      %.4g to %.4g m (over 2 OI_VIS2, 1 OI_VIS, 1 OI_T3 rows)",
                  std::hypot(1, 2), std::hypot(25, 15));
    EXPECT_TRUE(contains(r.out, line)) << r.out;
    // The finest scale: the shortest wavelength of INS_B on its longest row.
    const double lambda = double(float(1.6e-6));
    std::snprintf(line, sizeof line, "resolution     %.4g mas",
                  lambda / (2 * std::hypot(25, 15)) / masToRadian);
    EXPECT_TRUE(contains(r.out, line)) << r.out;
    // Unflagged values with errors: V2 0.5/0.01 and 0.25/0.02; closure
    // phases of error 0.5 deg in two channels.
    EXPECT_TRUE(contains(r.out, "median 31.25 over 2 values")) << r.out;
    // V2 of 0.5 and 0.25 unflagged, 1.0 flagged and a null: the statistics
    // of the first two only.
    EXPECT_TRUE(contains(r.out, "V2             2 values, min 0.25, max 0.5, mean 0.375, rms "
                                "0.125 (unflagged; 1 flagged and 1 null left out)"))
        << r.out;
    // The signal to noise of a phase is one over its error in radians: 0.5 deg is 0.008727 rad,
    // which gives 114.6. Both channels have this error, so the median is the same number.
    std::snprintf(line, sizeof line, "median %.4g over 2 values", 1 / (0.5 * pi / 180));
    EXPECT_TRUE(contains(r.out, line)) << r.out;
}

// ---------------------------------------------------------------- --like

TEST_F(LikeProgram, PointSourceLikeASimulatedFileKeepsEveryRow) {
    const std::string real = simulatedExample();
    // A point source has V2 = 1 and closure phase 0 on any baseline, so the expected data need no
    // model, and values left over from the limb-darkened star would stand out.
    const std::string obs = sourceFile("point.toml", "[[source]]\nkind = \"point\"\n");
    const badinput::ProgramOutcome r =
        mirvo({"simulate", obs, "--like", real, "-o", path("like.fits")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "coverage     from " + real + " (60 rows, NONE, HD 000002)"))
        << r.out;

    const oi::OiFits a = readGood(real), b = readGood(path("like.fits"));
    ASSERT_EQ(b.vis2.size(), 1u);
    // From here x is the real file's table and y the simulated one. Coordinates, times, stations
    // and wavelengths are compared for exact equality, since they are to be taken over and not
    // worked out again; the data alone get a tolerance.
    const oi::Vis2 &x = a.vis2[0], &y = b.vis2[0];
    ASSERT_EQ(x.rows, y.rows);
    EXPECT_EQ(x.u, y.u);
    EXPECT_EQ(x.v, y.v);
    EXPECT_EQ(x.mjd, y.mjd);
    EXPECT_EQ(x.time, y.time);
    EXPECT_EQ(x.staIndex, y.staIndex);
    EXPECT_EQ(x.intTime, y.intTime);
    EXPECT_EQ(x.effWave, y.effWave);
    for (double v2 : y.vis2Data)
        EXPECT_NEAR(v2, 1.0, 1e-6);
    ASSERT_EQ(b.t3.size(), 1u);
    EXPECT_EQ(a.t3[0].rows, b.t3[0].rows);
    EXPECT_EQ(a.t3[0].staIndex, b.t3[0].staIndex);
    for (double phi : b.t3[0].t3Phi)
        EXPECT_NEAR(phi, 0.0, 1e-6);
    // The observation file names no target, so the name and the position can come only from the
    // real file.
    EXPECT_EQ(a.targets[0].name, b.targets[0].name);
    EXPECT_DOUBLE_EQ(a.targets[0].ra, b.targets[0].ra);
    ASSERT_EQ(b.arrays.size(), 1u);
    for (std::size_t k = 0; k < a.arrays[0].stations.size(); ++k) {
        EXPECT_EQ(a.arrays[0].stations[k].name, b.arrays[0].stations[k].name);
        EXPECT_EQ(a.arrays[0].stations[k].xyz, b.arrays[0].stations[k].xyz);
    }
}

TEST_F(LikeProgram, UniformDiskLikeAFileFollowsTheBesselFormula) {
    const std::string real = simulatedExample();
    // std::to_string writes six decimals, which holds 3.0 exactly, so the program and the formula
    // below use the same diameter.
    const double diameter = 3.0; // mas
    const std::string obs = sourceFile(
        "disk.toml", "[[source]]\nkind = \"disk\"\ndiameter = " + std::to_string(diameter) + "\n");
    ASSERT_EQ(mirvo({"simulate", obs, "--like", real, "-o", path("disk.fits")}).status, 0);
    const oi::OiFits f = readGood(path("disk.fits"));
    const oi::Vis2 &t = f.vis2[0];
    for (std::size_t r = 0; r < t.rows; ++r)
        for (std::size_t c = 0; c < t.channels; ++c) {
            // The argument is pi times the diameter in radians times the baseline over the
            // wavelength. For 3 mas, 100 m and 1.6e-6 m it is about 2.86. It is formed from the
            // output's own u, v and wavelength, so the check does not depend on where the coverage
            // came from.
            const double x =
                pi * diameter * masToRadian * std::hypot(t.u[r], t.v[r]) / t.effWave[c];
            const double expected = besselDisk(x) * besselDisk(x);
            EXPECT_NEAR(t.vis2Data[t.at(r, c)], expected, 2e-6) << "row " << r << " channel " << c;
        }
}

// A version 2 file as real ones often are: rows listed baseline by
// baseline, TIME 0, STA_INDEX 0, 3 and 7, the array centre at a real site
// and a target that never rises there (the coverage is real, so no altitude
// limit applies). Two time stamps of three baselines each.
void writeBaselineOrder(const std::string &path, const std::vector<double> &waves,
                        bool repeatBaseline = false, bool withArray = true) {
    // There is no close() in this function: the builder goes out of scope on return, before a
    // caller opens the file.
    FitsBuilder b(path);
    b.key("CONTENT", std::string("OIFITS2"));
    const int n = static_cast<int>(waves.size());
    b.table("OI_WAVELENGTH", mirvo::testing::wavelengthLayout());
    b.key("OI_REVN", 2);
    b.key("INSNAME", std::string("SPEC"));
    for (int k = 0; k < n; ++k) {
        b.cell("EFF_WAVE", k + 1, waves[k]);
        b.cell("EFF_BAND", k + 1, 1e-8);
    }
    // The second table after the primary HDU, so HDU 3. The refusal of an unknown STA_INDEX quotes
    // that number, and a table put in front of this one would change the message.
    b.table("OI_VIS2", mirvo::testing::vis2Layout(n));
    b.key("OI_REVN", 2);
    b.key("DATE-OBS", std::string("2021-04-01"));
    b.key("ARRNAME", std::string("SITE"));
    b.key("INSNAME", std::string("SPEC"));
    const int pairs[3][2] = {{0, 3}, {3, 7}, {0, 7}};
    int row = 0;
    // The baseline is the outer loop, so the time goes back at every second row: rows 1, 3 and 5
    // share the first time stamp, rows 2, 4 and 6 the second. A program that sorted by time would
    // change this order.
    for (int p = 0; p < 3; ++p)
        for (int t = 0; t < 2; ++t) {
            ++row;
            // With repeatBaseline the third baseline takes the stations of the first, so rows 1
            // and 5 are both 0-3 at the same time. Their coordinates still differ, (10, -5)
            // against (30, -15).
            const int *s = repeatBaseline && p == 2 ? pairs[0] : pairs[p];
            b.ints("TARGET_ID", row, {1});
            b.cell("TIME", row, 0.0);
            // TIME is 0 in all rows, so MJD alone tells the two stamps apart. They are 06:00 and
            // 07:00 UTC on the day in DATE-OBS.
            b.cell("MJD", row, 59305.25 + t / 24.0);
            b.cell("INT_TIME", row, 60.0);
            b.cell("VIS2DATA", row, std::vector<double>(n, 0.5));
            b.cell("VIS2ERR", row, std::vector<double>(n, 0.05));
            // No two rows share a coordinate: u runs 10, 11, 20, 21, 30, 31. Comparing u and v is
            // therefore enough to notice a swapped row.
            b.cell("UCOORD", row, 10.0 * (p + 1) + t);
            b.cell("VCOORD", row, -5.0 * (p + 1) + t);
            b.ints("STA_INDEX", row, {s[0], s[1]});
            b.flags("FLAG", row, std::vector<char>(n, 0));
        }
    b.table("OI_TARGET", mirvo::testing::targetLayout());
    b.key("OI_REVN", 2);
    b.ints("TARGET_ID", 1, {1});
    b.text("TARGET", 1, "polaris-ish");
    b.cell("RAEP0", 1, 37.95);
    b.cell("DECEP0", 1, 80.0);
    b.cell("EQUINOX", 1, 2000.0);
    // The array comes last, so leaving it out moves no other table to another HDU number.
    if (withArray) {
        b.table("OI_ARRAY", mirvo::testing::arrayLayout());
        b.key("OI_REVN", 2);
        b.key("ARRNAME", std::string("SITE"));
        b.key("FRAME", std::string("GEOCENTRIC"));
        b.key("ARRAYX", 1942014.1);
        b.key("ARRAYY", -5455311.9);
        // The negative Z puts the site about 25 degrees south of the equator, where a declination
        // of +80 stays below the horizon all day.
        b.key("ARRAYZ", -2688952.5);
        // The indices have gaps and start at 0, so a station is found by its STA_INDEX and not by
        // its place in the table: the third row is station 7.
        const int index[] = {0, 3, 7};
        const char *names[] = {"AA0", "BB3", "CC7"};
        for (int r = 1; r <= 3; ++r) {
            b.text("TEL_NAME", r, "T");
            b.text("STA_NAME", r, names[r - 1]);
            b.ints("STA_INDEX", r, {index[r - 1]});
            b.cell("DIAMETER", r, 1.8);
            b.cell("STAXYZ", r, {10.0 * r, -5.0 * r, 0.5 * r});
            b.cell("FOV", r, 1.0);
            b.text("FOVTYPE", r, "FWHM");
        }
    }
}

TEST_F(LikeProgram, RowsListedBaselineByBaselineKeepTheirOrderAndStations) {
    // The file's own structure: its rows in its order, its STA_INDEX values
    // and its array (none when it has none); a file without OI_T3 gets
    // none. A baseline held twice
    // at one time stamp is the file's, and kept too.
    for (const auto &[twice, withArray] :
         std::vector<std::pair<bool, bool>>{{false, true}, {true, true}, {false, false}}) {
        SCOPED_TRACE(twice);
        SCOPED_TRACE(withArray);
        // The rounds reuse the same two names, so what is read back below belongs to this round
        // only once both files have been written anew.
        writeBaselineOrder(path("order.fits"), {1.5e-6, 1.6e-6, 1.7e-6}, twice, withArray);
        const std::string obs = sourceFile("point.toml", "[[source]]\nkind = \"point\"\n");
        const badinput::ProgramOutcome r =
            mirvo({"simulate", obs, "--like", path("order.fits"), "-o", path("out.fits")});
        ASSERT_EQ(r.status, 0) << r.err;
        // Six rows at two values of MJD make two groups. No closures are formed although stations
        // 0, 3 and 7 make a triangle in two of the rounds, because the file holds no OI_T3.
        EXPECT_TRUE(contains(r.out, "time groups  2")) << r.out;
        EXPECT_TRUE(contains(r.out, "closures     0")) << r.out;
        const oi::OiFits in = readGood(path("order.fits"));
        const oi::OiFits f = readGood(path("out.fits"));
        ASSERT_EQ(f.vis2.size(), 1u);
        const oi::Vis2 &t = f.vis2[0], &x = in.vis2[0];
        ASSERT_EQ(t.rows, 6u);
        EXPECT_EQ(t.u, x.u);
        EXPECT_EQ(t.v, x.v);
        EXPECT_EQ(t.mjd, x.mjd);
        EXPECT_EQ(t.staIndex, x.staIndex);
        EXPECT_EQ(t.intTime, x.intTime);
        for (double v2 : t.vis2Data)
            EXPECT_NEAR(v2, 1.0, 1e-12);
        // A file without OI_ARRAY yields an output without one, while the rows keep their
        // STA_INDEX values all the same.
        ASSERT_EQ(f.arrays.size(), withArray ? 1u : 0u);
        if (withArray) {
            EXPECT_EQ(f.arrays[0].stations[2].name, "CC7");
            EXPECT_EQ(f.arrays[0].stations[2].index, 7);
        }
        EXPECT_TRUE(f.t3.empty());
    }
}

TEST_F(LikeProgram, ChannelsOfADispersionLawAreReproducedExactly) {
    // A prism's channels: wavelength quadratic in the channel, falling with
    // it, so that no straight line passes through them.
    std::vector<double> waves;
    // The wavelengths fall from 2.45e-6 m at c = 0 to 2.006e-6 m at c = 6, and the steps widen
    // from 0.054e-6 to 0.094e-6. Any even grid between the ends would miss the channels inside.
    // The cast gives the values the precision of the file's column.
    for (int c = 0; c < 7; ++c)
        waves.push_back(static_cast<float>(2.45e-6 - 0.05e-6 * c - 0.004e-6 * c * c));
    writeBaselineOrder(path("prism.fits"), waves);
    const double diameter = 2.5; // mas
    const std::string obs = sourceFile(
        "disk.toml", "[[source]]\nkind = \"disk\"\ndiameter = " + std::to_string(diameter) + "\n");
    const badinput::ProgramOutcome r =
        mirvo({"simulate", obs, "--like", path("prism.fits"), "-o", path("out.fits")});
    ASSERT_EQ(r.status, 0) << r.err;
    const oi::OiFits in = readGood(path("prism.fits"));
    const oi::OiFits out = readGood(path("out.fits"));
    ASSERT_EQ(out.wavelengths.size(), 1u);
    // Compared without tolerance. The bands are 1e-8 m, much narrower than the spacing of the
    // channels, so bands derived from the spacing would not match either.
    EXPECT_EQ(out.wavelengths[0].effWave, in.wavelengths[0].effWave);
    EXPECT_EQ(out.wavelengths[0].effBand, in.wavelengths[0].effBand);
    // The disk on the output's own coordinates and channels.
    const oi::Vis2 &t = out.vis2[0];
    for (std::size_t row = 0; row < t.rows; ++row)
        for (std::size_t c = 0; c < t.channels; ++c) {
            const double x =
                pi * diameter * masToRadian * std::hypot(t.u[row], t.v[row]) / t.effWave[c];
            EXPECT_NEAR(t.vis2Data[t.at(row, c)], besselDisk(x) * besselDisk(x), 2e-6)
                << "row " << row << " channel " << c;
        }
}

TEST_F(LikeProgram, RefusalsNameTheFileAndTheFaultAndWriteNothing) {
    const std::vector<double> even = {1.5e-6, 1.6e-6, 1.7e-6};
    writeBaselineOrder(path("noarray.fits"), even, false, false);
    mirvo::testing::writeVersion2(path("v2.fits"));
    mirvo::testing::Layout two;
    two.secondInstrument = true;
    mirvo::testing::writeVersion2(path("two.fits"), two);
    // Three stations, for rows that name 0, 3 and 7. Stations are counted from 1 here, so the 0 in
    // row 1 is already outside and is the one reported.
    writeFile(path("three.adf"), "X0   0 0 0\nX1   10 0 0\nX2   0 10 0\n");
    const std::string obs = sourceFile("point.toml", "[[source]]\nkind = \"point\"\n");
    writeFile(path("witharray.toml"), readFile(obs) + "[array]\nfile = \"three.adf\"\n");

    struct Case {
        const char *name;
        std::vector<std::string> args;
        // Looked for as a part of the error output, so it need not include the program's name in
        // front.
        std::string message;
    };
    const Case cases[] = {
        {"several instruments through the conversion",
         {obs, "--like", path("two.fits"), "--from", "vis", "--insname", "INS_B", "--insname",
          "INS_C"},
         "option --insname: with --from vis or --adf the rows come from one instrument; give "
         "--insname once"},
        {"the file's errors through the conversion",
         {obs, "--like", path("v2.fits"), "--from", "vis", "--errors", "like"},
         "option --errors like takes the file's own tables; leave out --from vis and --adf"},
        {"several targets",
         {obs, "--like", path("v2.fits"), "--insname", "INS_B"},
         path("v2.fits") + ": rows of 2 targets, 'alpha Cen' (TARGET_ID 1), 'beta Cen' "
                           "(TARGET_ID 5); choose one with --target"},
        {"unknown target",
         {obs, "--like", path("v2.fits"), "--insname", "INS_B", "--target", "gamma Cen"},
         path("v2.fits") + ": no target named 'gamma Cen' (the rows hold 'alpha Cen' "
                           "(TARGET_ID 1), 'beta Cen' (TARGET_ID 5))"},
        {"unknown instrument",
         {obs, "--like", path("v2.fits"), "--insname", "NOPE"},
         path("v2.fits") + ": no data table has INSNAME 'NOPE' (it has 'INS_B', 'INS_A')"},
        {"a section the file replaces",
         {path("witharray.toml"), "--like", path("v2.fits")},
         path("witharray.toml") +
             ": section [array] is given, but with --like the stations "
             "come from " +
             path("v2.fits") + "; remove the section"},
        {"STA_INDEX beyond the supplied stations",
         {obs, "--like", path("noarray.fits"), "--adf", path("three.adf")},
         path("noarray.fits") + ": HDU 3 (OI_VIS2): row 1: STA_INDEX 0 is not a station of " +
             path("three.adf") + " (3 stations)"},
        {"option without --like", {obs, "--insname", "X"}, "--insname requires --like"},

    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases list only what sets them apart; the subcommand goes in front and the output
        // option at the end. As each case asks for an output, a missing file means that the
        // refusal came before anything was left behind.
        std::vector<std::string> args = {"simulate"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"-o", path("out.fits")});
        const badinput::ProgramOutcome r = mirvo(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // All cases share this name, so a file left by one would fail the cases after it as well.
        EXPECT_FALSE(exists(path("out.fits")));
    }
    // The real file is never the output: it stays as it was.
    const std::string before = readFile(path("v2.fits"));
    const badinput::ProgramOutcome same = mirvo({"simulate", obs, "--like", path("v2.fits"),
                                                 "--target", "alpha cen", "-o", path("v2.fits")});
    EXPECT_EQ(same.status, 2);
    EXPECT_EQ(same.err, "mirvo: " + path("v2.fits") + ": the output is the same file as " +
                            path("v2.fits") +
                            ", which writing it would destroy; choose another name\n");
    // Compared inside EXPECT_TRUE, so a failure does not print two binary files.
    EXPECT_TRUE(readFile(path("v2.fits")) == before);
}

TEST_F(LikeProgram, SuppliedStationsStandInForAMissingArray) {
    // STA_INDEX n is line n of the file, so the rows' 0, 3 and 7 become 1,
    // 4 and 8 to name lines of an eight-station file.
    std::string adf;
    for (int k = 1; k <= 8; ++k)
        adf += "S" + std::to_string(k) + "   " + std::to_string(10 * k) + " 0 0\n";
    writeFile(path("eight.adf"), adf);
    const std::string obs = sourceFile("point.toml", "[[source]]\nkind = \"point\"\n");
    writeBaselineOrder(path("shifted.fits"), {1.5e-6, 1.6e-6, 1.7e-6}, false, false);
    fitsfile *f = nullptr;
    int status = 0;
    // Takes the path literally, where fits_open_file would read brackets and the like in a name as
    // its extended syntax.
    fits_open_diskfile(&f, path("shifted.fits").c_str(), READWRITE, &status);
    // The version number 0 matches the first table of that name whatever its EXTVER. The cast is
    // there because the function takes a non-const name.
    fits_movnam_hdu(f, BINARY_TBL, const_cast<char *>("OI_VIS2"), 0, &status);
    // Column 9 is STA_INDEX in the order of the OI_VIS2 columns, and each of the six cells holds
    // two integers. They are read, raised by one and written back in place, so 0 and 3 become 1
    // and 4.
    for (long row = 1; row <= 6; ++row) {
        int index[2];
        int any = 0;
        fits_read_col(f, TINT, 9, row, 1, 2, nullptr, index, &any, &status);
        for (int &i : index)
            i += 1;
        fits_write_col(f, TINT, 9, row, 1, 2, index, &status);
    }
    fits_close_file(f, &status);
    // One check covers the whole sequence: CFITSIO functions do nothing once status holds an error
    // and pass it on.
    ASSERT_EQ(status, 0);
    const badinput::ProgramOutcome r = mirvo({"simulate", obs, "--like", path("shifted.fits"),
                                              "--adf", path("eight.adf"), "-o", path("out.fits")});
    ASSERT_EQ(r.status, 0) << r.err;
    const oi::OiFits out = readGood(path("out.fits"));
    // The rows stay baseline by baseline, each pair twice: 1-4, 4-8, 1-8. The array below has all
    // eight stations of the supplied file, not just the three that the rows use.
    EXPECT_EQ(out.vis2[0].staIndex, (std::vector<int>{1, 4, 4, 8, 1, 8, 1, 4, 4, 8, 1, 8}));
    EXPECT_EQ(out.arrays[0].stations.size(), 8u);
}

// ---------------------------------------------------------------- mirvo adf

TEST_F(LikeProgram, AdfFromAFileGivesTheSameArrayWhenSimulatedAgain) {
    const std::string real = simulatedExample();
    const badinput::ProgramOutcome r = mirvo({"adf", real, "-o", path("copy.adf")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "written      " + path("copy.adf"))) << r.out;
    // The example observation, on the written file instead of its own.
    std::string text = readFile(examples + "/ldstar6.toml");
    const std::string from = "file = \"array6.adf\"";
    // Fatal, because replace() at npos would throw. The new name needs no directory, since
    // again.toml is written beside copy.adf.
    ASSERT_NE(text.find(from), std::string::npos);
    text.replace(text.find(from), from.size(), "file = \"copy.adf\"");
    writeFile(path("again.toml"), text);
    const badinput::ProgramOutcome again =
        mirvo({"simulate", path("again.toml"), "-o", path("again.fits")});
    ASSERT_EQ(again.status, 0) << again.err;
    const oi::OiFits a = readGood(real), b = readGood(path("again.fits"));
    // The sizes must agree before the loop, which indexes both lists with the same k.
    ASSERT_EQ(a.arrays[0].stations.size(), b.arrays[0].stations.size());
    for (std::size_t k = 0; k < a.arrays[0].stations.size(); ++k) {
        EXPECT_EQ(a.arrays[0].stations[k].name, b.arrays[0].stations[k].name);
        EXPECT_EQ(a.arrays[0].stations[k].index, b.arrays[0].stations[k].index);
        // Exact equality after a trip through text, so the written file has to carry enough digits
        // to give back the same numbers. The equal u below follows the same positions into the
        // data.
        EXPECT_EQ(a.arrays[0].stations[k].xyz, b.arrays[0].stations[k].xyz);
    }
    EXPECT_EQ(a.vis2[0].u, b.vis2[0].u);
}

TEST_F(LikeProgram, TheExampleArrayIsWhatAdfMakesOfTheExampleSimulation) {
    const std::string real = simulatedExample();
    ASSERT_EQ(mirvo({"adf", real, "-o", path("demo6.adf")}).status, 0);
    // The comparison is byte for byte, so a change to the layout or the number format that mirvo
    // adf writes needs the example file made again with it.
    EXPECT_EQ(readFile(path("demo6.adf")), readFile(examples + "/demo6-from-oifits.adf"));
}

TEST_F(LikeProgram, AdfRefusesNamesThatBecomeEqualInFourCharacters) {
    FitsBuilder b(path("long.fits"));
    b.table("OI_ARRAY", mirvo::testing::arrayLayout());
    b.key("ARRNAME", std::string("LONG"));
    b.key("ARRAYX", 0.0);
    b.key("ARRAYY", 0.0);
    b.key("ARRAYZ", 0.0);
    // The names differ only in the fifth character, so cutting them to four leaves STA0 twice and
    // the stations could no longer be told apart.
    const char *names[] = {"STA01", "STA02"};
    for (int r = 1; r <= 2; ++r) {
        b.text("TEL_NAME", r, "T");
        b.text("STA_NAME", r, names[r - 1]);
        b.ints("STA_INDEX", r, {r});
        b.cell("DIAMETER", r, 1.0);
        b.cell("STAXYZ", r, {1.0 * r, 0.0, 0.0});
        b.cell("FOV", r, 1.0);
        b.text("FOVTYPE", r, "FWHM");
    }
    // The builder is still in scope when the program runs, so the file has to be closed here for
    // its content to be complete on disk.
    b.close();
    const badinput::ProgramOutcome r = mirvo({"adf", path("long.fits"), "-o", path("a.adf")});
    EXPECT_EQ(r.status, 2);
    // The whole error output is compared, which also rules out any further line. OI_ARRAY is the
    // first table in this file, hence HDU 2.
    EXPECT_EQ(r.err, "mirvo: " + path("long.fits") +
                         ": HDU 2 (OI_ARRAY): STA_NAME 'STA01' (row 1) and 'STA02' (row 2) both "
                         "become 'STA0' in the four characters an Array Description File holds\n");
    EXPECT_FALSE(exists(path("a.adf")));
}

TEST_F(LikeProgram, AdfWarnsOfAnArrayCentreOfZero) {
    // Allowed by the standard for an unknown site: the file is written, and
    // the warning names the key that gives the site.
    FitsBuilder b(path("nosite.fits"));
    b.table("OI_ARRAY", mirvo::testing::arrayLayout());
    b.key("ARRNAME", std::string("NOSITE"));
    for (const char *axis : {"ARRAYX", "ARRAYY", "ARRAYZ"})
        b.key(axis, 0.0);
    for (int r = 1; r <= 2; ++r) {
        b.text("TEL_NAME", r, "T");
        b.text("STA_NAME", r, r == 1 ? "S1" : "S2");
        b.ints("STA_INDEX", r, {r});
        b.cell("DIAMETER", r, 1.0);
        b.cell("STAXYZ", r, {10.0 * r, 0.0, 0.0});
        b.cell("FOV", r, 1.0);
        b.text("FOVTYPE", r, "FWHM");
    }
    b.close();
    const badinput::ProgramOutcome r = mirvo({"adf", path("nosite.fits"), "-o", path("s.adf")});
    // A warning leaves the status at 0, unlike the refusals above, which end with 2 and no file.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "mirvo: warning: " + path("nosite.fits") +
                         ": OI_ARRAY 'NOSITE' gives its centre as 0 0 0, no site; give the site "
                         "in the observation file as [array] site = { latitude, longitude, "
                         "altitude }\n");
    EXPECT_TRUE(exists(path("s.adf")));
    // A real site gives no warning.
    EXPECT_EQ(mirvo({"adf", simulatedExample(), "-o", path("t.adf")}).err, "");
}

} // namespace
