// The whole conversion: UV tables turned into OIFITS files, read back with
// CFITSIO; bad arguments refused with the host still running.

#include "support/conversion_support.h"

#include "mirvo/conversion.h"
#include "mirvo/noise.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace {

using convtest::FitsFile;
using convtest::TempDir;
using convtest::UvRow;
using convtest::UvTable;
using convtest::writeText;

// Angles go into the conversion in radians and are compared in degrees, so this constant and the
// factor below serve the right ascension and declination as well as the closure phases.
constexpr double pi = 3.14159265358979323846;
constexpr double degrees = 180 / pi;
const double nan = std::numeric_limits<double>::quiet_NaN();

// Four stations; the lines are indexed 1 to 4 by the data tables.
const char *const fourStations = "S1  0.0 0.0 0.0\n"
                                 "S2  40.0 0.0 0.0\n"
                                 "S3  0.0 60.0 0.0\n"
                                 "S4  -30.0 -20.0 5.0\n";

// Settings of one call, the defaults giving a two-channel wavelength axis.
struct Call {
    // RA pi/4 and declination -pi/6 are radians and must come out of OI_TARGET as 45 and -30
    // degrees. The axis is in micrometres with channels counted from 1, so the defaults give a
    // two-channel table 2.20 and 2.21. The name "NONE" keeps the noise model off.
    std::string arrayName = "TESTARRAY";
    std::array<double, 3> centre{{1000.0, 2000.0, 3000.0}};
    double ra = pi / 4;
    double dec = -pi / 6;
    float equinox = 2000.0f;
    std::string targetName = "HD 1234";
    std::string insName = "NONE";
    int axisIsFrequency = 0;
    double refChannel = 1;
    double refValue = 2.2;
    double increment = 0.01;
    float expTime = 2.5f;
};

// What one conversion returned, together with the whole of what it printed on stderr while it ran.
// Most cases stream err into the assertion, so that a failure shows the converter's own message.
struct Result {
    int status;
    std::string err;
};

// Google Test builds a new fixture object for each test, so the paths are set afresh in SetUp. A
// test may change adf or out, or rewrite the station file, as long as it does so before it calls
// convert(), which reads both members at the time of the call.
class Conversion : public testing::Test {
  protected:
    void SetUp() override {
        adf = dir.file("array.txt");
        out = dir.file("out.fits");
        writeText(adf, fourStations);
    }

    // Runs the axis entry once with the settings of call. A row count or row length of -1 stands
    // for the table's own figure. Since every negative value is replaced in this way, negative
    // arguments cannot be tested through this helper and
    // BadArgumentsAreRefusedBeforeAnythingIsWritten calls the entry directly. Zero does pass
    // through, as EmptyTableFailsAndTheHostGoesOn needs.
    Result convert(UvTable &t, const Call &call = Call{}, int nbRows = -1, int rowLength = -1) {
        const int rows = nbRows >= 0 ? nbRows : t.nbRows();
        const int length = rowLength >= 0 ? rowLength : t.rowLength();
        // Google Test allows one stderr capture at a time, so each capture has to be fetched
        // before the next starts. An enclosing stdout capture, as in the noise tests, is separate
        // and does not disturb this one.
        testing::internal::CaptureStderr();
        // The entry takes addresses for its scalars too, which is why rows and length are named
        // locals. The arguments count from 1 in this order, table first and output path
        // seventeenth; the "argument N missing" messages use these positions.
        const int status = do_conversion_uvt_oifits_(
            t.data.data(), &length, &rows, call.arrayName.c_str(), call.centre.data(), &call.ra,
            &call.dec, &call.equinox, call.targetName.c_str(), call.insName.c_str(),
            &call.axisIsFrequency, &call.refChannel, &call.refValue, &call.increment, &call.expTime,
            adf.c_str(), out.c_str());
        return {status, testing::internal::GetCapturedStderr()};
    }

    // Tells whether anything stands at the output path. It proves a refusal only if no earlier
    // conversion in the same test succeeded with that path, because a file left by one would still
    // be there.
    bool written() const { return std::filesystem::exists(out); }

    TempDir dir;
    std::string adf;
    std::string out;
};

// The first `n` baselines of four stations, at one time.
const std::pair<float, float> allBaselines[] = {{1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}};

// A value that differs for each row and channel, so a mix-up of indices changes the result. Row 2,
// channel 1 has modulus 0.88 and phase 0.4 - 0.3 = 0.1 rad. For rows 0, 1, 2 holding (1,2), (1,3),
// (2,3) the closure phase is 0 + 0.4 - 0.2 = 0.2 rad in channel 0 and -0.1 rad in channel 1, so it
// does not vanish.
std::complex<float> testVis(int row, int channel) {
    return std::polar(0.9f - 0.01f * row, 0.2f * row - 0.3f * channel);
}

// Appends one row per baseline, all with the same date and time, which makes them one time group.
// The values depend on the row's place in the whole table, not in the group, so a second call
// continues the sequence.
void addGroup(UvTable &t, const std::vector<std::pair<float, float>> &baselines, float date,
              float time) {
    for (const auto &[a, b] : baselines) {
        UvRow row;
        // Read before the row is added, so the first row of an empty table gets r = 0, u = 11, v =
        // -7 and the weight 0.02 in each of its channels.
        const int r = t.nbRows();
        row.u = 11.0f + r;
        row.v = -7.0f + 2.0f * r;
        row.date = date;
        row.time = time;
        row.station1 = a;
        row.station2 = b;
        for (int c = 0; c < t.nbWlen; ++c) {
            row.vis.push_back(testVis(r, c));
            row.weight.push_back(0.02f + 0.001f * r);
        }
        t.add(row);
    }
}

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// ---- Telescopes and closures ----

TEST_F(Conversion, TelescopeCountFollowsTheLargestTimeGroup) {
    using Group = std::vector<std::pair<float, float>>;
    // The expected telescope count is the largest n whose n(n-1)/2 baselines fit into the biggest
    // group: 1 or 2 rows give 2, 3 or 4 rows give 3, 6 rows give 4. It comes from the number of
    // rows, not from the station numbers. The closures are counted from triangles really present,
    // which is why (1,2), (1,3), (1,4) reports 3 telescopes and no closure.
    struct Case {
        const char *name;
        std::vector<Group> groups;
        int telescopes;
        int closures;
    };
    const Group triangle{{1, 2}, {1, 3}, {2, 3}};
    // In the "four rows" case the baseline (1,4) finds no partner, so 1-2-3 is the one triangle.
    // With six rows the count is (4-1)(4-2)/2 = 3 independent triangles, not the 4 that can be
    // drawn.
    const Case cases[] = {
        {"every row its own time", {{{1, 2}}, {{1, 3}}, {{2, 3}}}, 2, 0},
        {"pairs of rows", {{{1, 2}, {1, 3}}, {{2, 3}, {1, 2}}}, 2, 0},
        {"three rows", {triangle}, 3, 1},
        {"four rows", {{{1, 2}, {1, 3}, {1, 4}, {2, 3}}}, 3, 1},
        {"six rows", {Group(std::begin(allBaselines), std::end(allBaselines))}, 4, 3},
        {"three rows without a triangle", {{{1, 2}, {1, 3}, {1, 4}}}, 3, 0},
        {"two groups of closures", {triangle, triangle}, 3, 2},
    };
    for (const Case &c : cases) {
        UvTable t(2);
        // Raised by 60 before each use, so the groups lie at 160 s, 220 s and so on. Groups with
        // equal times would run together and change the telescope count.
        float time = 100;
        for (const Group &g : c.groups)
            addGroup(t, g, 55000, time += 60);
        const Result r = convert(t);
        ASSERT_EQ(r.status, mirvoSUCCESS) << c.name << r.err;
        EXPECT_TRUE(
            contains(r.err, "Found " + std::to_string(c.telescopes) + " simultaneous telescopes\n"))
            << c.name << r.err;
        EXPECT_TRUE(contains(r.err, "Found total of " + std::to_string(c.closures) +
                                        " Independent Triplets.\n"))
            << c.name << r.err;
        // The cases share one output path, so each conversion has to replace the file of the case
        // before it.
        FitsFile f(out);
        // Without a closure the OI_T3 table must be absent altogether, not present with zero rows.
        EXPECT_EQ(f.has("OI_T3"), c.closures > 0) << c.name;
        if (c.closures > 0) {
            f.select("OI_T3");
            EXPECT_EQ(f.rows(), c.closures) << c.name;
        }
        f.select("OI_VIS2");
        EXPECT_EQ(f.rows(), t.nbRows()) << c.name;
    }
}

// ---- Squared visibilities, times and the tables around them ----

TEST_F(Conversion, RowsBecomeSquaredVisibilitiesWithTheirTimes) {
    // Two rows with different stations, days and weights, three channels each. The braces below
    // follow the order of UvRow: u, v, date, time, the two stations, then the complex visibilities
    // and the weights by channel.
    UvTable t(3);
    // Weights: positive, zero, negative; a NaN weight stays NaN.
    t.add({12.5f,
           -3.25f,
           55000,
           43200,
           1,
           2,
           {{0.6f, 0.3f}, {0.1f, -0.7f}, {-0.2f, 0.0f}},
           {0.05f, 0.0f, -0.5f}});
    t.add({-4.0f,
           9.0f,
           55001,
           600,
           3,
           4,
           {{1.5f, 0.0f}, {0.0f, 0.0f}, {0.3f, 0.4f}},
           {0.25f, static_cast<float>(nan), 1e-3f}});
    Call call;
    const Result r = convert(t, call);
    ASSERT_EQ(r.status, mirvoSUCCESS) << r.err;
    FitsFile f(out);
    EXPECT_EQ(f.extensions(), (std::vector<std::string>{"OI_ARRAY", "OI_TARGET", "OI_WAVELENGTH",
                                                        "OI_VIS", "OI_VIS2"}));
    f.select("OI_VIS2");
    ASSERT_EQ(f.rows(), 2);
    // MJD 55000 is 2009-06-18.
    EXPECT_EQ(f.keyword("DATE-OBS"), "2009-06-18");
    EXPECT_EQ(f.keyword("INSNAME"), "NONE");
    EXPECT_EQ(f.keyword("ARRNAME"), "TESTARRAY");
    const std::vector<double> vis2 = f.doubles("VIS2DATA");
    const std::vector<double> err = f.doubles("VIS2ERR");
    for (int row = 0; row < 2; ++row)
        for (int c = 0; c < 3; ++c) {
            // A row holds 7 leading values and then real part, imaginary part and weight for each
            // channel. Channel c therefore starts at 7 + 3c: channel 2 has its real part at 13,
            // its imaginary part at 14 and its weight at 15.
            const double re = t.row(row)[7 + 3 * c], im = t.row(row)[8 + 3 * c];
            // Exact equality is meant: without noise the sum of squares is formed and stored in
            // double precision. With noise it passes through single precision, as
            // NoiseModelGivesTheErrors expects.
            EXPECT_EQ(vis2[row * 3 + c], re * re + im * im) << row << c;
        }
    // Row by row, three channels each. A positive weight is taken over as the error, zero and
    // negative weights give 1. The casts are needed because the weights were floats: double(0.05f)
    // is not 0.05, whereas 0.25 is exact in both types.
    const double expectedErr[] = {double(0.05f), 1.0, 1.0, 0.25, nan, double(1e-3f)};
    for (int i = 0; i < 6; ++i) {
        // NaN is unequal to itself, so EXPECT_EQ could not confirm it.
        if (std::isnan(expectedErr[i]))
            EXPECT_TRUE(std::isnan(err[i])) << i;
        else
            EXPECT_EQ(err[i], expectedErr[i]) << i;
    }
    // Seconds since 0 h of the first row's day; the second row is a day
    // later.
    EXPECT_EQ(f.doubles("TIME"), (std::vector<double>{43200.0, 86400.0 + 600.0}));
    const std::vector<double> mjd = f.doubles("MJD");
    EXPECT_DOUBLE_EQ(mjd[0], 55000.5);
    EXPECT_DOUBLE_EQ(mjd[1], 55001.0 + 600.0 / 86400.0);
    EXPECT_EQ(f.doubles("INT_TIME"), (std::vector<double>{2.5, 2.5}));
    EXPECT_EQ(f.doubles("UCOORD"), (std::vector<double>{12.5, -4.0}));
    EXPECT_EQ(f.doubles("VCOORD"), (std::vector<double>{-3.25, 9.0}));
    EXPECT_EQ(f.ints("STA_INDEX"), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(f.ints("TARGET_ID"), (std::vector<int>{1, 1}));
    // Two rows of three channels give six flags. They stay clear even for the zero, negative and
    // NaN weights above.
    EXPECT_EQ(f.ints("FLAG"), std::vector<int>(6, 0));

    f.select("OI_VIS");
    EXPECT_EQ(f.rows(), 2);
    EXPECT_EQ(f.keyword("DATE-OBS"), "2009-06-18");
    EXPECT_EQ(f.doubles("TIME"), (std::vector<double>{43200.0, 86400.0 + 600.0}));
    EXPECT_EQ(f.ints("STA_INDEX"), (std::vector<int>{1, 2, 3, 4}));

    f.select("OI_TARGET");
    ASSERT_EQ(f.rows(), 1);
    EXPECT_EQ(f.ints("TARGET_ID"), std::vector<int>{1});
    EXPECT_EQ(f.strings("TARGET"), std::vector<std::string>{"HD 1234"});
    // The small tolerance leaves room for the rounding of the change from radians to degrees.
    EXPECT_NEAR(f.doubles("RAEP0")[0], 45.0, 1e-12);
    EXPECT_NEAR(f.doubles("DECEP0")[0], -30.0, 1e-12);
    EXPECT_EQ(f.doubles("EQUINOX")[0], 2000.0);

    f.select("OI_ARRAY");
    EXPECT_EQ(f.keyword("ARRNAME"), "TESTARRAY");
    EXPECT_EQ(f.keyword("FRAME"), "GEOCENTRIC");
    EXPECT_EQ(f.strings("STA_NAME"), (std::vector<std::string>{"S1", "S2", "S3", "S4"}));
    EXPECT_EQ(f.ints("STA_INDEX"), (std::vector<int>{1, 2, 3, 4}));
    // A flat list, x, y and z of station 1 first, then of station 2, in the order of the lines in
    // the station file.
    const std::vector<double> xyz = f.doubles("STAXYZ");
    EXPECT_EQ(xyz, (std::vector<double>{0, 0, 0, 40, 0, 0, 0, 60, 0, -30, -20, 5}));
}

TEST_F(Conversion, OneChannelGivesNoOiVis) {
    // Three baselines that form a triangle, so OI_T3 is expected although OI_VIS is not: the
    // single channel drops the complex visibilities and nothing else.
    UvTable t(1);
    addGroup(t, {{1, 2}, {1, 3}, {2, 3}}, 55000, 100);
    // 7 leading values and one triple make 10 floats, the shortest row the conversion accepts; 9
    // is refused in BadArgumentsAreRefusedBeforeAnythingIsWritten.
    ASSERT_EQ(t.rowLength(), 10);
    const Result r = convert(t);
    ASSERT_EQ(r.status, mirvoSUCCESS) << r.err;
    FitsFile f(out);
    EXPECT_EQ(f.extensions(), (std::vector<std::string>{"OI_ARRAY", "OI_TARGET", "OI_WAVELENGTH",
                                                        "OI_VIS2", "OI_T3"}));
}

TEST_F(Conversion, SurplusValuesAtTheEndOfARowAreIgnored) {
    // 7 + 3 x 2 + 2 floats per row: two channels.
    UvTable t(2);
    addGroup(t, {{1, 2}}, 55000, 100);
    // Padding at the end of the data amounts to padding at the end of the row because the table
    // has a single row. With more rows the two floats would have to follow each of them.
    std::vector<float> padded(t.data.begin(), t.data.end());
    padded.insert(padded.end(), {99.0f, 98.0f});
    t.data = padded;
    // The length 15 is given explicitly to include the two surplus floats. (15 - 7) / 3 leaves 2
    // whole channels and a remainder of 2, which must not become a third channel.
    const Result r = convert(t, Call{}, 1, 15);
    ASSERT_EQ(r.status, mirvoSUCCESS) << r.err;
    FitsFile f(out);
    f.select("OI_WAVELENGTH");
    EXPECT_EQ(f.rows(), 2);
}

TEST_F(Conversion, LongNamesAreCutToTheirFields) {
    // The array and target names fill 16-character fields, the instrument
    // name a 32-character one; a name that fills its field is kept whole.
    const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    struct Case {
        std::size_t length;
        std::size_t arrayKept, targetKept, instrumentKept;
    };
    // Given length, then the lengths kept for array, target and instrument. At 20 characters the
    // first two are cut to 16 while the instrument name is still whole; at 40 it is cut to 32 as
    // well.
    const Case cases[] = {{8, 8, 8, 8}, {16, 16, 16, 16}, {20, 16, 16, 20}, {40, 16, 16, 32}};
    for (const Case &c : cases) {
        UvTable t(2);
        addGroup(t, {{1, 2}}, 55000, 100);
        Call call;
        call.arrayName = letters.substr(0, c.length);
        // Starts one letter later than the array name, so the two texts differ and an exchange of
        // the two fields would be noticed.
        call.targetName = letters.substr(1, c.length);
        // "NONE" first: no noise whatever follows.
        call.insName = "NONE" + letters.substr(0, c.length - 4);
        const Result r = convert(t, call);
        ASSERT_EQ(r.status, mirvoSUCCESS) << c.length << r.err;
        FitsFile f(out);
        f.select("OI_ARRAY");
        EXPECT_EQ(f.keyword("ARRNAME"), call.arrayName.substr(0, c.arrayKept)) << c.length;
        f.select("OI_TARGET");
        EXPECT_EQ(f.strings("TARGET"),
                  std::vector<std::string>{call.targetName.substr(0, c.targetKept)})
            << c.length;
        f.select("OI_VIS2");
        EXPECT_EQ(f.keyword("ARRNAME"), call.arrayName.substr(0, c.arrayKept)) << c.length;
        EXPECT_EQ(f.keyword("INSNAME"), call.insName.substr(0, c.instrumentKept)) << c.length;
    }
}

// ---- Spectral axes ----

TEST_F(Conversion, WavelengthAndFrequencyAxes) {
    // A wavelength axis is in micrometres, a frequency axis in hertz, and the expected columns are
    // in metres. Channel i, counted from 1, lies at refValue + (i - refChannel) * increment:
    // reference channel 2 with 2.2 and -0.05 gives 2.25, 2.20 and 2.15. The width keeps the sign
    // of the increment, here -50 nm.
    struct Case {
        const char *name;
        int axisIsFrequency;
        double refChannel, refValue, increment;
        std::vector<double> wave; // metres
        std::vector<double> band; // metres
    };
    // Speed of light in metres per second, used for wavelength = c / frequency. All channels of a
    // frequency axis share the width at the reference, -c * increment / refValue^2; 1e12 Hz at
    // 1.5e14 Hz gives about -13.3 nm. Where a frequency is zero the expected result is 0 instead
    // of infinity, and a zero reference makes all widths 0.
    const double c = 299792458.0;
    const Case cases[] = {
        {"wavelength axis", 0, 1, 0.5, 0.001, {500e-9, 501e-9, 502e-9}, {1e-9, 1e-9, 1e-9}},
        {"reference in the middle",
         0,
         2,
         2.2,
         -0.05,
         {2.25e-6, 2.2e-6, 2.15e-6},
         {-50e-9, -50e-9, -50e-9}},
        {"frequency axis",
         1,
         2,
         1.5e14,
         1e12,
         {c / 1.49e14, c / 1.5e14, c / 1.51e14},
         std::vector<double>(3, -c * 1e12 / (1.5e14 * 1.5e14))},
        {"frequency axis through zero",
         1,
         1,
         0.0,
         1e13,
         {0.0, c / 1e13, c / 2e13},
         std::vector<double>(3, 0.0)},
    };
    for (const Case &k : cases) {
        UvTable t(3);
        addGroup(t, {{1, 2}}, 55000, 100);
        Call call;
        call.axisIsFrequency = k.axisIsFrequency;
        call.refChannel = k.refChannel;
        call.refValue = k.refValue;
        call.increment = k.increment;
        const Result r = convert(t, call);
        ASSERT_EQ(r.status, mirvoSUCCESS) << k.name << r.err;
        FitsFile f(out);
        f.select("OI_WAVELENGTH");
        const std::vector<double> wave = f.doubles("EFF_WAVE");
        const std::vector<double> band = f.doubles("EFF_BAND");
        ASSERT_EQ(wave.size(), 3u) << k.name;
        // The tolerance is relative, so for an expected 0 it is 0 too and the file must hold
        // exactly zero. Elsewhere one part in a million covers the single precision steps.
        for (int i = 0; i < 3; ++i) {
            // Stored in single precision, nanometres, then metres.
            EXPECT_NEAR(wave[i], k.wave[i], 1e-6 * std::fabs(k.wave[i])) << k.name << i;
            EXPECT_NEAR(band[i], k.band[i], 1e-6 * std::fabs(k.band[i])) << k.name << i;
        }
    }
}

// This entry takes no instrument name, axis type or integration time. The file must therefore show
// the name "NONE", a wavelength axis and an integration time of 0.
TEST_F(Conversion, HostEntryFixesInstrumentAxisAndIntegrationTime) {
    UvTable t(2);
    addGroup(t, {{1, 2}, {1, 3}, {2, 3}}, 55000, 100);
    const int rows = t.nbRows(), length = t.rowLength();
    const Call call;
    // Here the reference wavelength and the step are passed as floats, unlike the doubles of the
    // other entry, while the reference channel remains a double.
    const float refWavelength = 1.65f, step = 0.02f;
    const double refChannel = 1;
    // One zero serves for the four integer arguments between the target name and the reference
    // wavelength.
    const int unused = 0;
    testing::internal::CaptureStderr();
    const int status = telvoruvtabletooifitsfile_(
        t.data.data(), &length, &rows, call.arrayName.c_str(), call.centre.data(), &call.ra,
        &call.dec, &call.equinox, call.targetName.c_str(), &unused, &unused, &unused, &unused,
        &refWavelength, &step, &refChannel, adf.c_str(), out.c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(status, mirvoSUCCESS) << err;
    FitsFile f(out);
    f.select("OI_WAVELENGTH");
    EXPECT_EQ(f.keyword("INSNAME"), "NONE");
    const std::vector<double> wave = f.doubles("EFF_WAVE");
    // 1e-13 m is a little less than the distance between neighbouring floats at 1.65e-6 m, so the
    // value must be as near as single precision allows. The expected value starts from
    // double(1.65f) because that is what the entry received.
    EXPECT_NEAR(wave[0], double(1.65f) * 1e-6, 1e-13);
    EXPECT_NEAR(wave[1], (double(1.65f) + double(0.02f)) * 1e-6, 1e-13);
    f.select("OI_VIS2");
    EXPECT_EQ(f.doubles("INT_TIME"), std::vector<double>(3, 0.0));
    f.select("OI_T3");
    EXPECT_EQ(f.doubles("INT_TIME"), std::vector<double>{0.0});
}

// ---- Channel tables ----

// The floats in metres the file gets; the entry is compared with what the
// axis entry writes and with the floats themselves.
struct Channels {
    // The two vectors run in parallel, one element per channel. The entry gets bare pointers and
    // no length, so both must hold as many elements as the UV table has channels, or it would read
    // past their end.
    std::vector<float> wave, band;
};

// The counterpart of Conversion::convert() for the entry that takes channel tables. The axis
// settings in call have no effect here; the names, position, equinox and integration time are
// still used.
Result convertWithChannels(const std::string &adf, const std::string &out, UvTable &t,
                           const Channels &k, const Call &call = Call{}) {
    const int rows = t.nbRows(), length = t.rowLength();
    testing::internal::CaptureStderr();
    const int status = mirvoConvertUvTableChannels(
        t.data.data(), &length, &rows, call.arrayName.c_str(), call.centre.data(), &call.ra,
        &call.dec, &call.equinox, call.targetName.c_str(), call.insName.c_str(), k.wave.data(),
        k.band.data(), &call.expTime, adf.c_str(), out.c_str());
    return {status, testing::internal::GetCapturedStderr()};
}

// Returns the whole file with its first DATE card blanked, so that two conversions made at
// different moments can be compared byte for byte. A file that cannot be opened gives an empty
// string, and two of those would compare equal, so callers must first make sure that the
// conversions succeeded.
std::string fileBytesWithoutDate(const std::string &path) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    std::string bytes;
    if (f == nullptr) return bytes;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        bytes.append(buffer, n);
    std::fclose(f);
    // The DATE card holds the time of writing.
    const std::size_t card = bytes.find("DATE    = '");
    // A FITS card is exactly 80 bytes. Writing 80 blanks over it leaves the length and the
    // position of everything behind it unchanged.
    if (card != std::string::npos) bytes.replace(card, 80, 80, ' ');
    return bytes;
}

// A float in metres that no float in nanometres converts to: the record's
// nanometres alone could not give it.
float unreachableFromNanometres(float from) {
    // Walks upwards through the floats until one cannot be reached. Near 2.2e-6 m neighbouring
    // floats are about 2.27e-13 m apart, but near 2200 nm about 2.44e-13 m, so some metre values
    // are skipped. Near 30 nm the nanometre floats are the finer ones; a start at 3.0e-8 therefore
    // has to go on to just past 3.2e-8, where their spacing doubles and gaps appear.
    for (float m = from;; m = std::nextafter(m, 1.0f)) {
        const float nm = static_cast<float>(static_cast<double>(m) * 1e9);
        bool reached = false;
        // Tries the nearest nanometre float and two neighbours on either side, because rounding in
        // the multiplication may put the one that converts back next to the nearest.
        for (float c = std::nextafter(std::nextafter(nm, 0.0f), 0.0f);
             c <= std::nextafter(std::nextafter(nm, 1e30f), 1e30f); c = std::nextafter(c, 1e30f))
            reached |= static_cast<float>(static_cast<double>(c) * 1e-9) == m;
        if (!reached) return m;
    }
}

TEST_F(Conversion, ChannelTablesAreWrittenAsGiven) {
    // A grism's dispersion law (quadratic in the channel), channels in
    // decreasing wavelength, and one value that nanometres cannot carry.
    Channels law, falling, unreachable;
    // The law runs from 1.95 to about 2.061 micrometres with growing steps, which no reference and
    // increment could describe. The falling table ends at 4.1 - 0.13 * 16 = 2.02 micrometres, so
    // it stays positive as the entry requires. Its negative width is accepted and must come back
    // with its sign.
    for (int c = 0; c < 5; ++c) {
        const double lambda = 1.95e-6 + 2.1e-8 * c + 1.7e-9 * c * c;
        law.wave.push_back(static_cast<float>(lambda));
        law.band.push_back(static_cast<float>(2.1e-8 + 3.4e-9 * c));
        falling.wave.push_back(static_cast<float>(4.1e-6 - 0.13e-6 * c * c));
        falling.band.push_back(-1.3e-7f);
    }
    unreachable.wave = {unreachableFromNanometres(2.2e-6f), 2.3e-6f};
    // The second width is 0: a wavelength must be positive, a width need not be.
    unreachable.band = {unreachableFromNanometres(3.0e-8f), 0.0f};
    // Checks the test value itself. If the way through nanometres and back returned the same
    // float, the third case would pass even for an entry that stores nanometres.
    ASSERT_NE(static_cast<float>(static_cast<double>(static_cast<float>(
                                     static_cast<double>(unreachable.wave[0]) * 1e9)) *
                                 1e-9),
              unreachable.wave[0]);
    struct Case {
        const char *name;
        const Channels &channels;
    };
    for (const Case &k : {Case{"dispersion law", law}, Case{"falling", falling},
                          Case{"beyond nanometres", unreachable}}) {
        const int n = static_cast<int>(k.channels.wave.size());
        UvTable t(n);
        addGroup(t, {{1, 2}, {1, 3}, {2, 3}}, 55000, 100);
        const Result r = convertWithChannels(adf, out, t, k.channels);
        ASSERT_EQ(r.status, mirvoSUCCESS) << k.name << r.err;
        FitsFile f(out);
        f.select("OI_WAVELENGTH");
        const std::vector<double> wave = f.doubles("EFF_WAVE");
        const std::vector<double> band = f.doubles("EFF_BAND");
        ASSERT_EQ(wave.size(), static_cast<std::size_t>(n)) << k.name;
        for (int c = 0; c < n; ++c) {
            // Exact comparison: the column must hold the very float that was given, here widened
            // to double.
            EXPECT_EQ(wave[c], static_cast<double>(k.channels.wave[c])) << k.name << c;
            EXPECT_EQ(band[c], static_cast<double>(k.channels.band[c])) << k.name << c;
        }
        // The data are those of the UV table, channel by channel.
        f.select("OI_VIS2");
        const std::vector<double> vis2 = f.doubles("VIS2DATA");
        ASSERT_EQ(vis2.size(), static_cast<std::size_t>(3 * n)) << k.name;
        for (int row = 0; row < 3; ++row)
            for (int c = 0; c < n; ++c)
                EXPECT_NEAR(vis2[row * n + c], std::norm(testVis(row, c)), 1e-6) << k.name;
    }
}

TEST_F(Conversion, EvenlySpacedChannelTablesGiveTheAxisEntrysFile) {
    // The channels the axis entry writes, handed to the table entry, give
    // the same bytes: one driver behind both, and the axis the special case.
    UvTable t(4);
    // Six rows at one time and three at another, so that the comparison covers closures from
    // groups of different size.
    addGroup(t, {{1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}}, 55000, 100);
    addGroup(t, {{1, 2}, {1, 3}, {2, 3}}, 55000, 160);
    const Result axis = convert(t);
    ASSERT_EQ(axis.status, mirvoSUCCESS) << axis.err;
    Channels k;
    {
        // The block closes the reader before the second conversion replaces the file. Narrowing
        // the doubles to float loses nothing, because the columns hold single precision values.
        FitsFile f(out);
        f.select("OI_WAVELENGTH");
        for (double w : f.doubles("EFF_WAVE"))
            k.wave.push_back(static_cast<float>(w));
        for (double b : f.doubles("EFF_BAND"))
            k.band.push_back(static_cast<float>(b));
    }
    // Must be read before the next call, which writes to the same path.
    const std::string axisBytes = fileBytesWithoutDate(out);
    const Result tables = convertWithChannels(adf, out, t, k);
    ASSERT_EQ(tables.status, mirvoSUCCESS) << tables.err;
    // Both entries must also print the same messages on success, so none of these may name the
    // entry.
    EXPECT_EQ(tables.err, axis.err);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both binary files on a mismatch.
    EXPECT_TRUE(fileBytesWithoutDate(out) == axisBytes);
}

TEST_F(Conversion, UnsoundChannelTablesAreRefusedBeforeAnythingIsWritten) {
    const float nanf = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char *name;
        Channels channels;
        const char *message;
    };
    // Channels are counted from 1 in the messages. For the wavelength NaN, zero and negative
    // values are refused; for the width it is infinity, whereas zero and negative widths are
    // accepted in ChannelTablesAreWrittenAsGiven.
    const Case cases[] = {
        {"NaN wavelength",
         {{2e-6f, nanf}, {1e-8f, 1e-8f}},
         "channel 2: EFF_WAVE nan m is not a positive wavelength"},
        {"zero wavelength",
         {{0.0f, 2e-6f}, {1e-8f, 1e-8f}},
         "channel 1: EFF_WAVE 0 m is not a positive wavelength"},
        {"negative wavelength",
         {{2e-6f, -2e-6f}, {1e-8f, 1e-8f}},
         "channel 2: EFF_WAVE -2e-06 m is not a positive wavelength"},
        {"infinite band", {{2e-6f, 2.1e-6f}, {inf, 1e-8f}}, "channel 1: EFF_BAND is not a number"},
    };
    for (const Case &c : cases) {
        UvTable t(2);
        addGroup(t, {{1, 2}}, 55000, 100);
        const Result r = convertWithChannels(adf, out, t, c.channels);
        EXPECT_EQ(r.status, mirvoFAILURE) << c.name;
        // The whole of stderr is compared, so the refusal must come before the conversion prints
        // its usual progress messages.
        EXPECT_EQ(r.err, std::string("mirvoConvertUvTableChannels(): ") + c.message +
                             ", no file written\n")
            << c.name;
        EXPECT_FALSE(written()) << c.name;
    }
    // A missing table is a missing argument, counted as the host counts.
    UvTable t(2);
    addGroup(t, {{1, 2}}, 55000, 100);
    const Call call;
    const int rows = t.nbRows(), length = t.rowLength();
    const float band[2] = {1e-8f, 1e-8f};
    testing::internal::CaptureStderr();
    // The missing wavelength table stands in eleventh place, counted from 1, after the instrument
    // name. The width table is valid, so the message can only refer to the null pointer.
    const int status = mirvoConvertUvTableChannels(
        t.data.data(), &length, &rows, call.arrayName.c_str(), call.centre.data(), &call.ra,
        &call.dec, &call.equinox, call.targetName.c_str(), call.insName.c_str(), nullptr, band,
        &call.expTime, adf.c_str(), out.c_str());
    EXPECT_EQ(status, mirvoFAILURE);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "mirvoConvertUvTableChannels(): argument 11 missing, no file written\n");
    EXPECT_FALSE(written());
}

// ---- Array Description Files ----

TEST_F(Conversion, ArrayDescriptionFiles) {
    // The expected name and position of a station. The name is compared in full, including a line
    // end that became part of it.
    struct Station {
        std::string name;
        std::array<double, 3> xyz;
    };
    struct Case {
        const char *name;
        std::string contents;
        std::vector<Station> stations;
    };
    // 255 bytes, then the rest of the line as a piece of its own.
    const std::string longLine = "L1  1 2 3" + std::string(246, ' ') + "L2b 7 8 9\n";
    // A name runs on to a blank and a line end does not stop it, hence "S3\n" and the station "\n"
    // for an empty line. In "1.5 x 3" reading stops at the x, so the 3 is lost as well and y and z
    // stay 0. The NUL case needs its explicit length of 22, since a string built from the bare
    // literal would end at the first NUL.
    const Case cases[] = {
        {"two letters, two blanks and an empty line",
         "AB  10.0 20.0 30.0\n\n",
         {{"AB", {10, 20, 30}}, {"\n", {0, 0, 0}}}},
        {"numbers that cannot be read stay 0",
         "S1  1.5 x 3\nS2  7\nS3\n",
         {{"S1", {1.5, 0, 0}}, {"S2", {7, 0, 0}}, {"S3\n", {0, 0, 0}}}},
        {"no final line end", "S1  1 2 3\nS2  4 5 6", {{"S1", {1, 2, 3}}, {"S2", {4, 5, 6}}}},
        {"a line of 265 bytes is two pieces", longLine, {{"L1", {1, 2, 3}}, {"L2b", {7, 8, 9}}}},
        {"255 bytes and a line end are two pieces",
         "X1  1 2 3" + std::string(246, ' ') + "\nX2  4 5 6\n",
         {{"X1", {1, 2, 3}}, {"\n", {0, 0, 0}}, {"X2", {4, 5, 6}}}},
        {"NUL bytes inside a line",
         std::string("N1\0\0 1 2 3\nN2  4\0 5 6\n", 22),
         {{"N1", {1, 2, 3}}, {"N2", {4, 0, 0}}}},
    };
    for (const Case &c : cases) {
        writeText(adf, c.contents);
        UvTable t(2);
        addGroup(t, {{1, 2}}, 55000, 100);
        const Result r = convert(t);
        ASSERT_EQ(r.status, mirvoSUCCESS) << c.name << r.err;
        EXPECT_TRUE(contains(r.err, "Opening Array Description File " + adf + "\n")) << c.name;
        FitsFile f(out);
        f.select("OI_ARRAY");
        // Every piece of the file counts as a station, the empty ones too.
        ASSERT_EQ(f.rows(), static_cast<long>(c.stations.size())) << c.name;
        const std::vector<std::string> names = f.strings("STA_NAME");
        const std::vector<int> index = f.ints("STA_INDEX");
        const std::vector<double> xyz = f.doubles("STAXYZ");
        for (std::size_t s = 0; s < c.stations.size(); ++s) {
            EXPECT_EQ(names[s], c.stations[s].name) << c.name << s;
            // The index is the position in the file, counted from 1, and does not depend on digits
            // in the name. The stations of the UV table refer to this number.
            EXPECT_EQ(index[s], static_cast<int>(s) + 1) << c.name << s;
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(xyz[3 * s + k], c.stations[s].xyz[k]) << c.name;
        }
    }
}

TEST_F(Conversion, BinaryArrayDescriptionFileIsReadSafely) {
    // Pseudo-random bytes from a linear congruential generator with a fixed start, so each run
    // sees the same 5000 bytes. The unsigned arithmetic wraps by definition. The result may
    // contain NUL bytes, line ends and long stretches without either.
    std::string junk;
    unsigned state = 12345;
    for (int i = 0; i < 5000; ++i) {
        state = state * 1103515245u + 12345u;
        junk.push_back(static_cast<char>(state >> 16));
    }
    writeText(adf, junk);
    UvTable t(2);
    addGroup(t, {{1, 2}}, 55000, 100);
    const Result r = convert(t);
    ASSERT_EQ(r.status, mirvoSUCCESS) << r.err;
    FitsFile f(out);
    f.select("OI_ARRAY");
    // How the junk divides into stations does not matter here; the conversion must succeed and
    // leave a readable OI_ARRAY with at least one row.
    EXPECT_GT(f.rows(), 0);
}

TEST_F(Conversion, UnreadableArrayDescriptionFileIsToleratedWithAWarning) {
    struct Case {
        const char *name;
        std::string path;
        const char *reason;
    };
    // The station file only supplies names and positions, so its absence costs a warning and not
    // the conversion. The reasons are the system's error texts as Linux words them.
    const Case cases[] = {
        {"missing file", dir.file("no-such-file.txt"), "No such file or directory"},
        {"a directory", dir.file(""), "Is a directory"},
    };
    for (const Case &c : cases) {
        // Replaces the path set in SetUp; convert() passes this member on.
        adf = c.path;
        UvTable t(2);
        addGroup(t, {{1, 2}}, 55000, 100);
        const Result r = convert(t);
        ASSERT_EQ(r.status, mirvoSUCCESS) << c.name << r.err;
        EXPECT_TRUE(contains(r.err, "Warning, Unable to Open Array Description File (" + adf +
                                        ")Error was: " + c.reason + "\n"))
            << c.name << r.err;
        FitsFile f(out);
        EXPECT_TRUE(f.has("OI_VIS2")) << c.name;
    }
}

// ---- Closure phases ----

// Visibility of a point source of flux 1 at the phase centre and a companion
// of flux f at (x, y) radians: baseline (u, v) in metres at wavelength lambda.
std::complex<double> binary(double u, double v, double lambda) {
    const double f = 0.4, x = 2e-8, y = -1.5e-8;
    const double phase = -2 * pi * (u * x + v * y) / lambda;
    return (1.0 + f * std::polar(1.0, phase)) / (1.0 + f);
}

TEST_F(Conversion, ClosurePhasesOfPointAndAsymmetricSources) {
    // Station positions (m) in the plane; baseline (a, b) is p_b - p_a.
    const double p[5][2] = {{0, 0}, {0, 0}, {40, 0}, {0, 60}, {-30, -20}};
    const double lambda[2] = {2.2e-6, 2.21e-6};
    for (const bool point : {true, false}) {
        UvTable t(2);
        for (const auto &[a, b] : allBaselines) {
            const int ia = static_cast<int>(a), ib = static_cast<int>(b);
            UvRow row;
            row.u = static_cast<float>(p[ib][0] - p[ia][0]);
            row.v = static_cast<float>(p[ib][1] - p[ia][1]);
            row.date = 55000;
            row.time = 100;
            row.station1 = a;
            row.station2 = b;
            for (int c = 0; c < 2; ++c) {
                // A point source at the phase centre has visibility 1 on every baseline and so a
                // closure phase of 0. The companion breaks the symmetry and gives phases that
                // depend on triangle and wavelength.
                const std::complex<double> v = point ? 1.0 : binary(row.u, row.v, lambda[c]);
                row.vis.emplace_back(static_cast<float>(v.real()), static_cast<float>(v.imag()));
                row.weight.push_back(0.01f);
            }
            t.add(row);
        }
        const Result r = convert(t);
        ASSERT_EQ(r.status, mirvoSUCCESS) << r.err;
        FitsFile f(out);
        f.select("OI_T3");
        ASSERT_EQ(f.rows(), 3);
        // All three triangles contain station 1, which makes them independent. The fourth, 2-3-4,
        // would add nothing, as its phase follows from the other three.
        EXPECT_EQ(f.ints("STA_INDEX"), (std::vector<int>{1, 2, 3, 1, 2, 4, 1, 3, 4}));
        std::vector<char> nulls;
        f.doubles("T3AMP", &nulls);
        // The amplitude column is written as null, one entry for each of 3 triangles and 2
        // channels; the closure phase is the quantity that is delivered.
        EXPECT_EQ(nulls, std::vector<char>(6, 1));
        const std::vector<double> phi = f.doubles("T3PHI");
        const std::vector<double> u1 = f.doubles("U1COORD"), v1 = f.doubles("V1COORD");
        const std::vector<double> u2 = f.doubles("U2COORD"), v2 = f.doubles("V2COORD");
        const int triangles[3][3] = {{1, 2, 3}, {1, 2, 4}, {1, 3, 4}};
        for (int k = 0; k < 3; ++k) {
            const int s1 = triangles[k][0], s2 = triangles[k][1], s3 = triangles[k][2];
            // The first baseline runs from s1 to s2, the second from s2 to s3. For the triangle
            // 1-2-3 these are (40, 0) and (-40, 60). The coordinates are whole numbers, exact in
            // single precision, so equality holds.
            EXPECT_EQ(u1[k], p[s2][0] - p[s1][0]) << k;
            EXPECT_EQ(v1[k], p[s2][1] - p[s1][1]) << k;
            EXPECT_EQ(u2[k], p[s3][0] - p[s2][0]) << k;
            EXPECT_EQ(v2[k], p[s3][1] - p[s2][1]) << k;
            for (int c = 0; c < 2; ++c) {
                double expected = 0;
                if (!point) {
                    const auto vis = [&](int a, int b) {
                        return binary(p[b][0] - p[a][0], p[b][1] - p[a][1], lambda[c]);
                    };
                    // The product goes round the triangle. The table holds (s1, s3) and not (s3,
                    // s1), so the conversion must take the conjugate of that row; without it the
                    // sign of one phase would be wrong and the sum would not close.
                    expected = std::arg(vis(s1, s2) * vis(s2, s3) * vis(s3, s1)) * degrees;
                }
                // The table holds the visibilities in single precision.
                EXPECT_NEAR(phi[2 * k + c], expected, 1e-4) << k << c;
            }
        }
        if (!point) {
            // Guards the test: were the expected phases near zero, a conversion that always writes
            // 0 would pass as well.
            EXPECT_GT(std::fabs(phi[0]), 1.0) << "the companion must close to a phase";
        }
    }
}

TEST_F(Conversion, NegativeWeightFlagsTheClosureChannel) {
    UvTable t(2);
    addGroup(t, {{1, 2}, {1, 3}, {2, 3}}, 55000, 100);
    // Index 12 = 7 + 3 + 2 is the weight of the second channel; channels count from 0 here. One
    // bad side is enough to flag this channel of the closure, while the first channel stays clear.
    t.row(2)[9 + 3] = -0.5f; // channel 1 of row (2,3)
    const Result r = convert(t);
    ASSERT_EQ(r.status, mirvoSUCCESS) << r.err;
    FitsFile f(out);
    f.select("OI_T3");
    EXPECT_EQ(f.ints("FLAG"), (std::vector<int>{0, 1}));
    // The squared visibilities keep their flags clear; the error is 1.
    f.select("OI_VIS2");
    EXPECT_EQ(f.ints("FLAG"), std::vector<int>(6, 0));
    // Row 2, channel 1 lies at 2 * 2 + 1 = 5 in the flat column.
    EXPECT_EQ(f.doubles("VIS2ERR")[5], 1.0);
}

TEST_F(Conversion, ClosureTimesAreThoseOfTheirGroup) {
    UvTable t(2);
    addGroup(t, {{1, 2}, {1, 3}, {2, 3}}, 55000, 3600);
    // A single baseline between two triangles gives no closure. The second row of OI_T3 must
    // therefore carry the time of the third group; taking times by closure number would yield 7200
    // s.
    addGroup(t, {{1, 2}}, 55000, 7200);
    addGroup(t, {{1, 2}, {1, 3}, {2, 3}}, 55001, 1800);
    const Result r = convert(t);
    ASSERT_EQ(r.status, mirvoSUCCESS) << r.err;
    FitsFile f(out);
    f.select("OI_T3");
    // Counted from 0 h of the first day, so the group on the next day is at 86400 + 1800 = 88200
    // s.
    EXPECT_EQ(f.doubles("TIME"), (std::vector<double>{3600.0, 86400.0 + 1800.0}));
    const std::vector<double> mjd = f.doubles("MJD");
    EXPECT_DOUBLE_EQ(mjd[0], 55000.0 + 3600.0 / 86400.0);
    EXPECT_DOUBLE_EQ(mjd[1], 55001.0 + 1800.0 / 86400.0);
    EXPECT_EQ(f.doubles("INT_TIME"), (std::vector<double>{2.5, 2.5}));
    EXPECT_EQ(f.ints("TARGET_ID"), (std::vector<int>{1, 1}));
    EXPECT_EQ(f.keyword("DATE-OBS"), "2009-06-18");
}

// ---- Noise ----

// do_noise is process-wide and sticky: every test that turns it on clears it
// again, whatever happens in between.
struct NoiseOff {
    // Being a destructor, it also runs when an ASSERT leaves the test early. It clears do_noise
    // alone; the other noise settings have to be restored by the tests that change them.
    ~NoiseOff() { do_noise = 0; }
};

TEST_F(Conversion, InstrumentNameSwitchesNoiseOnByItsFirstFourBytes) {
    struct Case {
        const char *insName;
        bool setByHost; // do_noise already set before the call
        bool noise;
    };
    // "NON" is shorter than the four bytes compared and so counts as different from "NONE". The
    // last case shows that "NONE" does not switch off noise the host has turned on before.
    const Case cases[] = {{"NONE", false, false}, {"NONEXYZ", false, false}, {"NON", false, true},
                          {"", false, true},      {"AMBER", false, true},    {"NONE", true, true}};
    for (const Case &c : cases) {
        // Created anew in each round, so the flag is cleared at the end of the case and cannot
        // reach the next.
        const NoiseOff reset;
        do_noise = c.setByHost ? 1 : 0;
        UvTable t(2);
        addGroup(t, {{1, 2}}, 55000, 100);
        Call call;
        call.insName = c.insName;
        // Keeps what is printed on stdout out of the test log. The capture must be fetched before
        // the next round, since Google Test allows one at a time.
        testing::internal::CaptureStdout();
        const Result r = convert(t, call);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(r.status, mirvoSUCCESS) << c.insName << r.err;
        EXPECT_EQ(do_noise != 0, c.noise) << c.insName;
        FitsFile f(out);
        f.select("OI_WAVELENGTH");
        EXPECT_EQ(f.keyword("INSNAME"), c.insName);
        // Without noise the error is the row's weight.
        f.select("OI_VIS2");
        // With noise the error comes from the model and differs from the weight at index 9, that
        // of the first channel. The comparison thus shows whether the model was really applied,
        // not just whether the flag was set.
        EXPECT_EQ(f.doubles("VIS2ERR")[0] == double(t.row(0)[9]), !c.noise) << c.insName;
    }
}

TEST_F(Conversion, NoiseModelGivesTheErrors) {
    const NoiseOff reset;
    UvTable t(2);
    addGroup(t, {{1, 2}, {1, 3}, {2, 3}}, 55000, 100);
    Call call;
    call.insName = "TESTINSTRUMENT";
    const int randomize = __noise_common_MOD_randomizeoutput;
    // Randomisation off, so the routines compute errors without scattering the values. The old
    // setting is put back right after the conversion and before the first ASSERT, which could
    // leave the test.
    __noise_common_MOD_randomizeoutput = 0;
    testing::internal::CaptureStdout();
    const Result r = convert(t, call);
    testing::internal::GetCapturedStdout();
    __noise_common_MOD_randomizeoutput = randomize;
    ASSERT_EQ(r.status, mirvoSUCCESS) << r.err;
    EXPECT_EQ(do_noise, 1);
    // Three rows at one time make three telescopes, and the conversion must hand that number to
    // the noise model. The reference calls below rely on this set-up still being in force.
    EXPECT_EQ(__noise_common_MOD_nbtel, 3);

    // Without randomisation the noise routines only give errors: the
    // values come back as they went in, in single precision. The routines,
    // set up by the conversion, are the reference for the errors.
    FitsFile f(out);
    f.select("OI_VIS2");
    const std::vector<double> vis2 = f.doubles("VIS2DATA");
    const std::vector<double> err = f.doubles("VIS2ERR");
    for (int row = 0; row < 3; ++row)
        for (int c = 0; c < 2; ++c) {
            const double re = t.row(row)[7 + 3 * c], im = t.row(row)[8 + 3 * c];
            float value = static_cast<float>(re * re + im * im), error = 0;
            // Kept because do_v2_noise_ may change its argument. Comparing the file with the input
            // and not with the result proves that the value was left alone.
            const float in = value;
            do_v2_noise_(&value, &error);
            EXPECT_EQ(vis2[2 * row + c], double(in)) << row << c;
            EXPECT_EQ(err[2 * row + c], double(error)) << row << c;
            // Makes sure that the error is not simply the weight, which would mean that the model
            // was skipped.
            EXPECT_NE(err[2 * row + c], double(t.row(row)[9 + 3 * c])) << row << c;
        }

    f.select("OI_T3");
    ASSERT_EQ(f.rows(), 1);
    const std::vector<double> phi = f.doubles("T3PHI");
    const std::vector<double> phiErr = f.doubles("T3PHIERR");
    for (int c = 0; c < 2; ++c) {
        const auto vis = [&](int row) {
            return std::complex<double>(t.row(row)[7 + 3 * c], t.row(row)[8 + 3 * c]);
        };
        // The rows are (1,2), (1,3), (2,3), so the triangle takes row 0, row 2 and the conjugate
        // of row 1, which turns (1,3) into (3,1). With testVis the first channel has the moduli
        // 0.90, 0.88, 0.89 and the phase 0.2 rad, about 11.46 degrees.
        const std::complex<double> a = vis(0), b = vis(2), d = std::conj(vis(1));
        const std::complex<double> triple = a * b * d;
        const float amplitudes[3] = {float(std::abs(a)), float(std::abs(b)), float(std::abs(d))};
        float amp = float(std::abs(triple)), phase = float(std::arg(triple));
        float ampErr = 0, phaseErr = 0;
        do_t3_noise_(amplitudes, &amp, &phase, &ampErr, &phaseErr);
        // The phase is first rounded to a float in radians and then converted to degrees in double
        // precision. Doing it in the other order would miss the tolerance of 1e-9.
        EXPECT_NEAR(phi[c], double(float(std::arg(triple))) * degrees, 1e-9) << c;
        EXPECT_NEAR(phiErr[c], double(phaseErr) * degrees, 1e-9 * phaseErr * degrees) << c;
    }
}

TEST_F(Conversion, RandomizedNoiseDrawsAsTheRoutinesDoValueByValue) {
    // The conversion scatters the squared visibilities row by row, then the
    // complex visibilities, then the closures, each channel in turn. A
    // replay of the exported routines in that order, from the same seed,
    // gives the same values and errors.
    const NoiseOff reset;
    UvTable t(2);
    addGroup(t, {{1, 2}, {1, 3}, {2, 3}}, 55000, 100);
    Call call;
    call.insName = "TESTINSTRUMENT";
    const int randomize = __noise_common_MOD_randomizeoutput;
    __noise_common_MOD_randomizeoutput = 1;
    // The seed must be set immediately before the conversion, and again before the replay, so that
    // both start at the same point of the random sequence.
    mirvoSetRandomSeed(7);
    testing::internal::CaptureStdout();
    const Result r = convert(t, call);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(r.status, mirvoSUCCESS) << r.err;

    mirvoSetRandomSeed(7);
    float vis2[3][2], vis2Err[3][2];
    for (int row = 0; row < 3; ++row)
        for (int c = 0; c < 2; ++c) {
            const double re = t.row(row)[7 + 3 * c], im = t.row(row)[8 + 3 * c];
            vis2[row][c] = static_cast<float>(re * re + im * im);
            vis2Err[row][c] = 0;
            // Scatters the value in place and sets its error. The loops must run over rows outside
            // and channels inside, because each call takes the next random numbers.
            do_v2_noise_(&vis2[row][c], &vis2Err[row][c]);
        }
    for (int row = 0; row < 3; ++row)
        for (int c = 0; c < 2; ++c) {
            // The results are not used, but the draws must be made: without these calls the
            // closures below would take random numbers that the conversion spent on the complex
            // visibilities.
            float re = t.row(row)[7 + 3 * c], im = t.row(row)[8 + 3 * c], error = 0;
            do_v_noise_(&re, &im, &error);
        }
    float phase[2], phaseErr[2];
    for (int c = 0; c < 2; ++c) {
        const auto vis = [&](int row) {
            return std::complex<double>(t.row(row)[7 + 3 * c], t.row(row)[8 + 3 * c]);
        };
        const std::complex<double> a = vis(0), b = vis(2), d = std::conj(vis(1));
        const std::complex<double> triple = a * b * d;
        const float amplitudes[3] = {float(std::abs(a)), float(std::abs(b)), float(std::abs(d))};
        float amp = float(std::abs(triple)), ampErr = 0;
        phase[c] = float(std::arg(triple));
        phaseErr[c] = 0;
        // The phase goes in as the true closure phase and comes back scattered, still in radians.
        // The amplitudes are those of the unscattered visibilities of the table.
        do_t3_noise_(amplitudes, &amp, &phase[c], &ampErr, &phaseErr[c]);
    }
    // Restored only now, since the replay has to run with randomisation on as the conversion did.
    __noise_common_MOD_randomizeoutput = randomize;

    FitsFile f(out);
    f.select("OI_VIS2");
    const std::vector<double> value = f.doubles("VIS2DATA");
    const std::vector<double> err = f.doubles("VIS2ERR");
    for (int row = 0; row < 3; ++row)
        for (int c = 0; c < 2; ++c) {
            EXPECT_EQ(value[2 * row + c], double(vis2[row][c])) << row << c;
            EXPECT_EQ(err[2 * row + c], double(vis2Err[row][c])) << row << c;
        }
    f.select("OI_T3");
    const std::vector<double> phi = f.doubles("T3PHI");
    const std::vector<double> phiErr = f.doubles("T3PHIERR");
    for (int c = 0; c < 2; ++c) {
        // The scattered phase can have either sign, so its size is used for the relative
        // tolerance.
        EXPECT_NEAR(phi[c], double(phase[c]) * degrees, 1e-9 * std::fabs(phase[c]) * degrees) << c;
        EXPECT_NEAR(phiErr[c], double(phaseErr[c]) * degrees, 1e-9 * phaseErr[c] * degrees) << c;
    }
}

TEST_F(Conversion, NoiseSetUpRefusedOutsideEveryBandFailsTheConversion) {
    const NoiseOff reset;
    // The observing wavelength of the noise model is global, so it is saved here and put back as
    // soon as the conversion has returned.
    const float lambda = __noise_common_MOD_lambda;
    __noise_common_MOD_lambda = 1000.0f; // micrometres: no band
    UvTable t(2);
    addGroup(t, {{1, 2}, {1, 3}, {2, 3}}, 55000, 100);
    Call call;
    call.insName = "TESTINSTRUMENT";
    testing::internal::CaptureStdout();
    const Result r = convert(t, call);
    testing::internal::GetCapturedStdout();
    __noise_common_MOD_lambda = lambda;
    EXPECT_EQ(r.status, mirvoFAILURE);
    EXPECT_TRUE(contains(r.err, "do_conversion_uvt_oifits_(): noise set-up refused")) << r.err;
    EXPECT_FALSE(written());
    // A refused set-up must not leave noise switched on, or a later conversion with the name
    // "NONE" would still run with it.
    EXPECT_EQ(do_noise, 0);
}

// ---- Failures: the host goes on ----

TEST_F(Conversion, EmptyTableFailsAndTheHostGoesOn) {
    UvTable t(2);
    // Zero rows are not refused as a bad argument. They get as far as the telescope count, where
    // no baseline means a single telescope, and fail there.
    const Result r = convert(t, Call{}, 0);
    EXPECT_EQ(r.status, mirvoFAILURE);
    EXPECT_TRUE(contains(r.err, "Found only 1 telescope, exiting\n")) << r.err;
    EXPECT_FALSE(written());
    // The records were released: the next conversion works.
    addGroup(t, {{1, 2}, {1, 3}, {2, 3}}, 55000, 100);
    EXPECT_EQ(convert(t).status, mirvoSUCCESS);
    EXPECT_TRUE(written());
}

TEST_F(Conversion, DuplicatedBaselineFailsWithTheClosureMismatch) {
    UvTable t(2);
    // Four rows still count as three telescopes. The triangle 1-2-3 can be closed with either of
    // the two (2,3) rows, hence 2 against 1. The conversion fails instead of writing a file with a
    // repeated closure.
    addGroup(t, {{1, 2}, {1, 3}, {2, 3}, {2, 3}}, 55000, 100);
    const Result r = convert(t);
    EXPECT_EQ(r.status, mirvoFAILURE);
    EXPECT_TRUE(contains(
        r.err, "mirvoMergeOiFitsFiles(): inconsistent numer of closures written (2 vs. 1)\n"))
        << r.err;
    EXPECT_FALSE(written());
    // A fresh table without the duplicate shows that the failure left nothing behind that disturbs
    // the next call.
    UvTable good(2);
    addGroup(good, {{1, 2}, {1, 3}, {2, 3}}, 55000, 100);
    EXPECT_EQ(convert(good).status, mirvoSUCCESS);
}

TEST_F(Conversion, UnwritableOutputFails) {
    // The directory does not exist, so the failure comes when the output is written, after the
    // table has been converted.
    out = dir.file("no-such-directory/out.fits");
    UvTable t(2);
    addGroup(t, {{1, 2}}, 55000, 100);
    const Result r = convert(t);
    EXPECT_EQ(r.status, mirvoFAILURE);
    EXPECT_TRUE(
        contains(r.err, "mirvoMergeOiFitsFiles(): Error writing output file '" + out + "'\n"))
        << r.err;
}

TEST_F(Conversion, BadArgumentsAreRefusedBeforeAnythingIsWritten) {
    UvTable t(2);
    addGroup(t, {{1, 2}, {1, 3}, {2, 3}}, 55000, 100);
    struct Case {
        const char *name;
        bool nullTable;
        int nbRows;
        int rowLength;
        const char *message;
    };
    // 13 = 7 + 2 * 3 is the correct length for two channels. A length of 9 is one short of a
    // single channel. The value -13 has a plausible size, so it is the sign that must be noticed.
    const Case cases[] = {
        {"null table with rows", true, 3, 13, "no UV table for 3 rows"},
        {"row length without a channel", false, 3, 9,
         "row length 9 cannot hold the 7 leading values and one channel"},
        {"negative row length", false, 3, -13,
         "row length -13 cannot hold the 7 leading values and one channel"},
        {"negative row count", false, -1, 13, "negative row count -1"},
    };
    for (const Case &c : cases) {
        // A copy for each case, so that emptying it leaves the table for the following cases
        // intact.
        UvTable copy = t;
        if (c.nullTable) copy.data.clear();
        const Call call;
        const int rows = c.nbRows, length = c.rowLength;
        testing::internal::CaptureStderr();
        // Called directly because convert() would replace the negative numbers by the table's own
        // and cannot pass a null table.
        const int status = do_conversion_uvt_oifits_(
            c.nullTable ? nullptr : copy.data.data(), &length, &rows, call.arrayName.c_str(),
            call.centre.data(), &call.ra, &call.dec, &call.equinox, call.targetName.c_str(),
            call.insName.c_str(), &call.axisIsFrequency, &call.refChannel, &call.refValue,
            &call.increment, &call.expTime, adf.c_str(), out.c_str());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, mirvoFAILURE) << c.name;
        EXPECT_EQ(err,
                  std::string("do_conversion_uvt_oifits_(): ") + c.message + ", no file written\n")
            << c.name;
        EXPECT_FALSE(written()) << c.name;
    }
}

TEST_F(Conversion, MissingArgumentIsRefused) {
    UvTable t(2);
    addGroup(t, {{1, 2}}, 55000, 100);
    const Call call;
    const int rows = t.nbRows(), length = t.rowLength();
    testing::internal::CaptureStderr();
    // The null pointer takes the place of the reference value, the thirteenth argument counted
    // from 1. The arguments on either side are valid, so the number in the message must be exact.
    const int status = do_conversion_uvt_oifits_(
        t.data.data(), &length, &rows, call.arrayName.c_str(), call.centre.data(), &call.ra,
        &call.dec, &call.equinox, call.targetName.c_str(), call.insName.c_str(),
        &call.axisIsFrequency, &call.refChannel, nullptr, &call.increment, &call.expTime,
        adf.c_str(), out.c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, mirvoFAILURE);
    EXPECT_EQ(err, "do_conversion_uvt_oifits_(): argument 13 missing, no file written\n");
    EXPECT_FALSE(written());
}

// NaN, infinite and huge station numbers, dates and visibilities: the
// conversion runs through without undefined behaviour and reports a result.
TEST_F(Conversion, HostileNumbersAreConvertedSafely) {
    const float inf = std::numeric_limits<float>::infinity();
    const float qnan = std::numeric_limits<float>::quiet_NaN();
    // 3e9 and 2147483648 lie beyond the largest 32-bit int, 2147483647. Converting such floats,
    // NaN or infinity to int is undefined in C++, so station numbers need a range check before
    // they are used as integers.
    const float odd[] = {qnan, inf, -inf, 3e9f, -3e9f, 1e38f, 2147483648.0f, -0.0f};
    UvTable t(2);
    for (float x : odd) {
        // Each odd value is tried as coordinate, station, visibility and weight. The 24 rows of
        // the loop share one date and time and so form a single large group, in which ordinary and
        // impossible stations meet.
        t.add({x, x, 55000, 100, x, 2, {{x, x}, {1, 0}}, {x, 0.1f}});
        t.add({1, 1, 55000, 100, 2, x, {{1, 0}, {x, 1}}, {0.1f, x}});
        t.add({1, 1, 55000, 100, x, x, {{1, 0}, {1, 0}}, {0.1f, 0.1f}});
    }
    // Here date and time are the odd values. A NaN time is not equal even to itself, so grouping
    // by comparison must still come to an end.
    t.add({1, 1, qnan, qnan, 1, 2, {}, {}});
    t.add({1, 1, inf, 1e30f, 1, 3, {}, {}});
    const Result r = convert(t);
    // Either status passes. What is tested is that the call returns at all and reports one of its
    // two results.
    EXPECT_TRUE(r.status == mirvoSUCCESS || r.status == mirvoFAILURE) << r.err;
}

} // namespace
