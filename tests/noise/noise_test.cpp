// The noise model: record defaults, setters, band lookup, Strehl ratio,
// observation set-up, the three noise routines and the library's own
// Gaussian generator. Expected figures come from noise_expected.h, which
// works the formulas out independently.

#include "mirvo/noise.h"
#include "noise/messages.h"
#include "noise/noise_expected.h"
#include "noise/parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Ties a member's name, for failure messages, to its address in the live record and to the default
// it should have. The defaults are written out here and not taken from the library's parameter
// list, so a default changed only there makes a test fail.
template <class T> struct Member {
    const char *name;
    T *address;
    T defaultValue;
};

// Snapshot, restoreDefaults and the test of the defaults all walk this table, so a member left out
// would be neither compared nor reset. It must stay above atLoad: objects in one source file are
// initialised in order of definition, and atLoad reads through these addresses.
const Member<float> floatMembers[] = {
    {"teldiam", &__noise_common_MOD_teldiam, 1.0f},
    {"instrumentalvisibility", &__noise_common_MOD_instrumentalvisibility, 1.0f},
    {"fringetrackerlimit", &__noise_common_MOD_fringetrackerlimit, 12.0f},
    {"fringetrackerinstrumentalvisibility", &__noise_common_MOD_fringetrackerinstrumentalvisibility,
     1.0f},
    {"fringetrackermaxinttime", &__noise_common_MOD_fringetrackermaxinttime, 30.0f},
    {"objectmag", &__noise_common_MOD_objectmag, 0.0f},
    {"adaptiveopticsmag", &__noise_common_MOD_adaptiveopticsmag, 0.0f},
    {"fringetrackermag", &__noise_common_MOD_fringetrackermag, 0.0f},
    {"ron", &__noise_common_MOD_ron, 12.0f},
    {"detectorsaturation", &__noise_common_MOD_detectorsaturation, 100000.0f},
    {"dit", &__noise_common_MOD_dit, 0.01f},
    {"totalobstime", &__noise_common_MOD_totalobstime, 300.0f},
    {"fracfluxininterferometry", &__noise_common_MOD_fracfluxininterferometry, 0.9f},
    {"lambda", &__noise_common_MOD_lambda, 2.2f},
    {"transmission", &__noise_common_MOD_transmission, 1.0f},
    {"spectralresolution", &__noise_common_MOD_spectralresolution, 0.0f},
    {"seeing", &__noise_common_MOD_seeing, 1.0f},
    {"instrumentalphasebias", &__noise_common_MOD_instrumentalphasebias, 0.0f},
    {"instrumentalvisibilitybias", &__noise_common_MOD_instrumentalvisibilitybias, 0.0f},
    {"v2_floor", &__noise_common_MOD_v2_floor, 0.0f},
    {"vinst", &__noise_common_MOD_vinst, 0.0f},
    {"framerate", &__noise_common_MOD_framerate, 0.0f},
    {"nbphotperpixelini", &__noise_common_MOD_nbphotperpixelini, 0.0f},
    {"nbphotperpixelinp", &__noise_common_MOD_nbphotperpixelinp, 0.0f},
};

// The integer members, kept apart because their addresses have another type. The two logicals,
// fringetrackerpresent and randomizeoutput, are here as ints with 0 for off.
const Member<int> intMembers[] = {
    {"nbtel", &__noise_common_MOD_nbtel, 1},
    {"fringetrackerpresent", &__noise_common_MOD_fringetrackerpresent, 0},
    {"nbpixinterf", &__noise_common_MOD_nbpixinterf, 600},
    {"nbpixphoto", &__noise_common_MOD_nbpixphoto, 4},
    {"nbofactuators", &__noise_common_MOD_nbofactuators, 1},
    {"randomizeoutput", &__noise_common_MOD_randomizeoutput, 0},
};

// The whole record, copied.
struct Snapshot {
    std::vector<float> floats;
    std::vector<int> ints;
    // Constructing a Snapshot is what takes the copy, so where the declaration stands in a test
    // decides which state is kept. Values are stored in table order, which lets the test of the
    // defaults look them up by index.
    Snapshot() {
        for (const auto &m : floatMembers)
            floats.push_back(*m.address);
        for (const auto &m : intMembers)
            ints.push_back(*m.address);
    }
    // The sizes are compared first so that memcmp does not read past the shorter vector. Comparing
    // bits also makes 0.0f and -0.0f differ, which is stricter than comparing values.
    bool operator==(const Snapshot &o) const {
        // Bitwise, so that NaN members compare equal to themselves.
        return floats.size() == o.floats.size() &&
               std::memcmp(floats.data(), o.floats.data(), floats.size() * sizeof(float)) == 0 &&
               ints == o.ints;
    }
};

// Taken during static initialisation, before any test touches the record.
const Snapshot atLoad;

// Covers the members a set-up works out (vinst, framerate and the two photon counts) as well as
// the inputs, and dit, which a set-up may rewrite. Loops that run several set-ups in one test call
// this first, or the second case would start from the first one's dit.
void restoreDefaults() {
    for (const auto &m : floatMembers)
        *m.address = m.defaultValue;
    for (const auto &m : intMembers)
        *m.address = m.defaultValue;
}

// A final newline adds no empty last entry, so the size of the result is the number of lines
// printed.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// A string shorter than the prefix compares unequal and gives false, so there is no need to check
// the length first.
bool startsWith(const std::string &s, const std::string &prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// Counts lines, not occurrences: a line holding the text twice still adds one.
int countLinesContaining(const std::vector<std::string> &all, const std::string &text) {
    int n = 0;
    for (const auto &l : all)
        n += l.find(text) != std::string::npos;
    return n;
}

// Runs init_parameters_ and returns what it printed.
std::vector<std::string> initParameters(int telescopes) {
    // GoogleTest allows one capture of standard output at a time, so a caller must not have one
    // open already.
    testing::internal::CaptureStdout();
    init_parameters_(&telescopes);
    return lines(testing::internal::GetCapturedStdout());
}

// The tolerance is relative, 2e-5 of the wanted value: 100 allows 0.002 either way. A wanted value
// of zero therefore asks for exact equality.
void expectClose(float actual, float wanted, const char *what) {
    EXPECT_NEAR(actual, wanted, 2e-5f * std::fabs(wanted)) << what;
}

// The record and the generator's seed are global to the process, so they are reset before a test,
// and the record again after it. The seed is the one unitDeviates goes back to.
class Noise : public testing::Test {
  protected:
    void SetUp() override {
        restoreDefaults();
        mirvoSetRandomSeed(12345u);
    }
    void TearDown() override { restoreDefaults(); }
};

// ---- Record and tables -------------------------------------------------

TEST_F(Noise, RecordStartsWithTheDefaults) {
    // Checks the copy made at load, not the live record: SetUp has just written the defaults into
    // that, which would hide a wrong starting value.
    for (std::size_t i = 0; i < std::size(floatMembers); ++i)
        EXPECT_EQ(atLoad.floats[i], floatMembers[i].defaultValue) << floatMembers[i].name;
    for (std::size_t i = 0; i < std::size(intMembers); ++i)
        EXPECT_EQ(atLoad.ints[i], intMembers[i].defaultValue) << intMembers[i].name;
}

TEST_F(Noise, BandTablesHoldTheTwelveBands) {
    // The letters fill the array with no terminating zero, hence sizeof and memcmp with a length
    // where a string comparison would run off the end.
    EXPECT_EQ(sizeof __band_common_MOD_photometricbands, 12u);
    EXPECT_EQ(std::memcmp(__band_common_MOD_photometricbands, "ubvrijhklmnq", 12), 0);
    // The tables count from 0 while bandindex_ counts from 1, so entry 7 here is the band that the
    // lookup calls 8.
    for (int i = 0; i < 12; ++i) {
        const expected::Band &b = expected::bands[i];
        EXPECT_EQ(__band_common_MOD_bandlambdacentral[i], b.centre) << b.letter;
        EXPECT_EQ(__band_common_MOD_bandbandwidth[i], b.width) << b.letter;
        EXPECT_EQ(__band_common_MOD_bandlogf0[i], b.logf0) << b.letter;
        EXPECT_EQ(__band_common_MOD_strehl_max[i], b.strehlMax) << b.letter;
    }
}

// Zero, negative and out-of-range arguments must arrive in the record as given; a flag of 7 stays
// 7 and is not turned into 1. Within one call the values all differ, so two arguments stored in
// each other's place would be noticed.
TEST_F(Noise, SettersStoreTheirArgumentsUnchecked) {
    const int tel = -3, present = 7, pixI = 0, pixP = -1;
    const float diam = -2.5f, vis = 0.0f, ftLimit = 9.5f, ftVis = 0.75f, ftMax = -1.0f;
    noise_give_telescope_info_(&tel, &diam, &vis, &present, &ftLimit, &ftVis, &ftMax);
    const float obj = 4.5f, ao = -1.25f, ftMag = 8.0f;
    noise_give_mags_(&obj, &ao, &ftMag);
    const float ronV = 0.0f, sat = -5.0f, ditV = 0.25f, total = 12.0f;
    noise_give_detector_info_(&ronV, &sat, &ditV, &total);
    const float frac = 1.5f;
    noise_give_recombination_info_(&pixI, &pixP, &frac);
    const float lam = 0.0f, trans = 0.5f, res = -100.0f;
    noise_give_spectral_info_(&lam, &trans, &res);

    // Integers are converted to float to share one table; values this small convert exactly.
    const struct {
        const char *name;
        float actual, wanted;
    } cases[] = {
        {"nbtel", float(__noise_common_MOD_nbtel), float(tel)},
        {"teldiam", __noise_common_MOD_teldiam, diam},
        {"instrumentalvisibility", __noise_common_MOD_instrumentalvisibility, vis},
        {"fringetrackerpresent", float(__noise_common_MOD_fringetrackerpresent), float(present)},
        {"fringetrackerlimit", __noise_common_MOD_fringetrackerlimit, ftLimit},
        {"fringetrackerinstrumentalvisibility",
         __noise_common_MOD_fringetrackerinstrumentalvisibility, ftVis},
        {"fringetrackermaxinttime", __noise_common_MOD_fringetrackermaxinttime, ftMax},
        {"objectmag", __noise_common_MOD_objectmag, obj},
        {"adaptiveopticsmag", __noise_common_MOD_adaptiveopticsmag, ao},
        {"fringetrackermag", __noise_common_MOD_fringetrackermag, ftMag},
        {"ron", __noise_common_MOD_ron, ronV},
        {"detectorsaturation", __noise_common_MOD_detectorsaturation, sat},
        {"dit", __noise_common_MOD_dit, ditV},
        {"totalobstime", __noise_common_MOD_totalobstime, total},
        {"nbpixinterf", float(__noise_common_MOD_nbpixinterf), float(pixI)},
        {"nbpixphoto", float(__noise_common_MOD_nbpixphoto), float(pixP)},
        {"fracfluxininterferometry", __noise_common_MOD_fracfluxininterferometry, frac},
        {"lambda", __noise_common_MOD_lambda, lam},
        {"transmission", __noise_common_MOD_transmission, trans},
        {"spectralresolution", __noise_common_MOD_spectralresolution, res},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.actual, c.wanted) << c.name;
}

TEST_F(Noise, BandLookup) {
    // The result counts bands from 1, and 0 means that no band holds the wavelength. There are
    // gaps: 0.301 is in band 1 and 0.502 in band 2, but 0.4 is in neither. Where n and q overlap
    // the lower number wins, so 14.551 gives 11 and 14.56, just past the top of n, gives 12.
    const struct {
        float wavelength;
        int band;
    } cases[] = {
        {2.2f, 8},
        {0.502f, 2},
        {0.61f, 3},
        {8.71f, 10},
        {0.4f, 0},
        {0.3f, 0},
        {20.0f, 0},
        {0.301f, 1},
        {18.6f, 12},
        {14.551f, 11}, // top of n, inside q too
        {14.56f, 12},
        {0.0f, 0},
        {-2.2f, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(bandindex_(&c.wavelength), c.band) << c.wavelength;
    // A band's central wavelength must lead back to that band, which would fail if a
    // lower-numbered neighbour reached over it.
    for (int band = 1; band <= 12; ++band)
        EXPECT_EQ(bandindex_(&expected::band(band).centre), band) << expected::band(band).letter;
}

// ---- Strehl ratio -------------------------------------------------------

TEST_F(Noise, StrehlRatioFollowsTheModel) {
    const struct {
        float mag, wl, diam, seeing;
        int actuators;
    } cases[] = {
        {0.0f, 2.2f, 1.0f, 1.0f, 1},     {5.0f, 1.65f, 8.0f, 0.7f, 60},
        {12.0f, 2.2f, 8.0f, 0.8f, 1000}, {-1.0f, 10.0f, 1.8f, 1.2f, 20},
        {3.0f, 0.55f, 0.4f, 0.5f, 8},
    };
    for (const auto &c : cases) {
        // The model in noise_expected.h is handed the band found by the library, so this test
        // covers the ratio and not the lookup, which has its own test.
        const int band = bandindex_(&c.wl);
        const expected::Strehl s =
            expected::strehl(c.mag, c.wl, c.diam, c.seeing, c.actuators, band);
        testing::internal::CaptureStdout();
        const float sr = strehl_(&c.mag, &c.wl, &c.diam, &c.seeing, &c.actuators);
        const std::vector<std::string> out = lines(testing::internal::GetCapturedStdout());
        expectClose(sr, s.ratio, "strehl");
        // Whatever the correction by the actuators, the ratio may not fall below 1 / (1 + q^2);
        // for q = 3 that is 0.1. The last factor leaves room for rounding.
        EXPECT_GE(sr, 1.0f / (1.0f + s.q * s.q) * (1.0f - 1e-6f));
        ASSERT_EQ(out.size(), 1u);
        // magnitude, wavelength, diameter, seeing, actuators, band, r0, q
        std::istringstream items(out[0]);
        float mag, wl, diam, seeing, r0, q;
        int act, printedBand;
        // Extraction fails if a column is absent or is not a number, so this also checks the
        // layout of the line. The values are separated by blanks, and their order is fixed.
        ASSERT_TRUE(items >> mag >> wl >> diam >> seeing >> act >> printedBand >> r0 >> q);
        EXPECT_EQ(printedBand, band);
        EXPECT_EQ(act, c.actuators);
        expectClose(r0, s.r0, "r0");
    }
}

TEST_F(Noise, StrehlRatioOutsideEveryBandIsNotANumber) {
    const float mag = 0.0f, wl = 0.4f, diam = 1.0f, seeing = 1.0f;
    const int act = 1;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(std::isnan(strehl_(&mag, &wl, &diam, &seeing, &act)));
    // The text is dropped, but the call is needed to end the capture.
    testing::internal::GetCapturedStdout();
}

// ---- Observation set-up -------------------------------------------------

TEST_F(Noise, SetUpWithTheDefaultsAndTwoTelescopes) {
    // The expected figures are worked out before the library runs. Only the telescope count and
    // the band are passed in; the other inputs come from the record, and a set-up may overwrite
    // dit there. Computed afterwards, the figures could start from the adjusted value.
    const expected::SetUp want = expected::setUp(2, 8);
    const std::vector<std::string> out = initParameters(2);

    // Figures quoted for this configuration.
    EXPECT_EQ(want.band, 8);
    EXPECT_FLOAT_EQ(want.dlam, 0.912f);
    EXPECT_NEAR(want.sr, 0.49f, 0.01f);
    EXPECT_NEAR(want.firstTotal, 3.1e7f, 0.1e7f);
    EXPECT_NEAR(want.peakflux, 4.6e4f, 0.1e4f);
    // Whole frames that fit below saturation: 100000 / 4.6e4 is about 2.17, so 2.
    EXPECT_EQ(want.frames, 2);

    EXPECT_EQ(__noise_common_MOD_nbtel, 2);
    EXPECT_EQ(__noise_common_MOD_dit, 0.01f);
    EXPECT_EQ(__noise_common_MOD_vinst, 1.0f);
    EXPECT_EQ(__noise_common_MOD_framerate, 1.0f / 0.01f);
    // The flux is split by fracfluxininterferometry: 0.9 of the total goes to the interferometric
    // count, and the remaining 0.1 is shared between the two telescopes for the photometric one.
    expectClose(__noise_common_MOD_nbphotperpixelini, want.total * 0.9f, "ini");
    expectClose(__noise_common_MOD_nbphotperpixelinp, (1.0f - 0.9f) * want.total / 2.0f, "inp");

    // Five parameter lines, the Strehl line, the band line, the final line.
    ASSERT_EQ(out.size(), 8u);
    // The leading blank is part of the format, and the comparison is exact, so a change in the
    // number of decimals fails here too.
    EXPECT_EQ(out[0], " 300.0 0.01 12.0 100000.0");
    EXPECT_EQ(out[1], " 1.0 1.0 F 12.0 30.0 600");
    EXPECT_EQ(out[2], " 4 0.9 2 0.0");
    EXPECT_EQ(out[3], " 0.0 0.0 1.0 1");
    EXPECT_EQ(out[4], " 1.0 1.0 2.2 0.0");
    // Only the start of the line is compared. The last figure is checked to three decimals, and
    // the digits after it may vary in rounding.
    EXPECT_TRUE(startsWith(out[5], " 0.0 2.2 1.0 1.0 1 8 0.728")) << out[5];
    EXPECT_TRUE(startsWith(out[6], " band 8 sr 0.48")) << out[6];
    EXPECT_NE(out[6].find(" dlam 0.912 dit 0.01 peakflux "), std::string::npos) << out[6];
    EXPECT_TRUE(startsWith(out[7], " nbFrameToSaturation 2 nbTotalPhot ")) << out[7];
}

// The names a caller shows the unlabelled lines with: as many as each line
// holds, and the units of the record's own members.
TEST_F(Noise, SetUpLinesHaveTheValuesTheirLabelsName) {
    const std::vector<std::string> out = initParameters(2);
    // Makes sure that out[k] exists for every label line before the loop indexes it.
    ASSERT_GE(out.size(), std::size(mirvo::noise::setUpEchoLines));
    for (std::size_t k = 0; k < std::size(mirvo::noise::setUpEchoLines); ++k) {
        std::istringstream line(out[k]);
        std::size_t values = 0;
        for (std::string token; line >> token;)
            ++values;
        EXPECT_EQ(values, mirvo::noise::setUpEchoLines[k].count) << out[k];
    }
    // Looks up each labelled item in the parameter list by name and compares the units. Items that
    // are not members of the record match nothing and are passed over. The list writes micrometres
    // with the Greek letter and the labels write them in ASCII, hence the translation.
    for (const mirvo::noise::EchoLine &line : mirvo::noise::setUpEchoLines)
        for (std::size_t k = 0; k < line.count; ++k)
            for (const mirvo::noise::Parameter &p : mirvo::noise::parameters)
                if (std::strcmp(p.name, line.items[k].name) == 0) {
                    const std::string unit = std::strcmp(p.unit, "µm") == 0 ? "um" : p.unit;
                    EXPECT_EQ(line.items[k].unit, unit) << p.name;
                }
}

TEST_F(Noise, RandomisationIsAnnouncedOnlyWhenOn) {
    // Any non-zero value turns randomisation on, so -1 must act like 1.
    for (int on : {0, 1, -1}) {
        restoreDefaults();
        __noise_common_MOD_randomizeoutput = on;
        const std::vector<std::string> out = initParameters(2);
        EXPECT_EQ(countLinesContaining(out, "Values will be randomized according to noise figure"),
                  on != 0 ? 1 : 0);
        if (on != 0) {
            // The announcement comes straight after the five parameter lines, which moves the
            // Strehl line and those after it down by one.
            EXPECT_EQ(out[5], " Values will be randomized according to noise figure");
        }
    }
}

TEST_F(Noise, SpectralResolutionAtAndAboveOne) {
    // A resolution above 1 sets the spectral width to wavelength over resolution: 2.2 / 100 =
    // 0.022. At 1 and below, negative values included, the full band width of 0.912 is used. The
    // step is abrupt: the next float above 1 already gives a width of nearly 2.2, wider than the
    // band.
    const struct {
        float resolution;
        float dlam;
    } cases[] = {
        {1.0f, 0.912f},   {std::nextafter(1.0f, 2.0f), 2.2f / std::nextafter(1.0f, 2.0f)},
        {100.0f, 0.022f}, {0.5f, 0.912f},
        {-3.0f, 0.912f},
    };
    for (const auto &c : cases) {
        restoreDefaults();
        __noise_common_MOD_spectralresolution = c.resolution;
        const expected::SetUp want = expected::setUp(3, 8);
        // Checks the expected model against the table first, so that a mistake in the model is not
        // taken for one in the library.
        ASSERT_FLOAT_EQ(want.dlam, c.dlam);
        initParameters(3);
        expectClose(__noise_common_MOD_nbphotperpixelini, want.total * 0.9f, "ini");
        expectClose(__noise_common_MOD_dit, want.dit, "dit");
    }
}

TEST_F(Noise, SaturationShortensTheIntegration) {
    // A magnitude -5 object is a hundred times brighter than saturation
    // allows at the default dit; the fringe tracker could lengthen but must
    // not after a shortening.
    __noise_common_MOD_objectmag = -5.0f;
    __noise_common_MOD_fringetrackerpresent = 1;
    const expected::SetUp want = expected::setUp(2, 8);
    ASSERT_TRUE(want.shortened);
    const std::vector<std::string> out = initParameters(2);
    expectClose(__noise_common_MOD_dit, want.dit, "dit");
    expectClose(__noise_common_MOD_framerate, 1.0f / want.dit, "framerate");
    char line[128];
    // The line is built from the expected dit in the format of the message, so the printed value
    // has to agree to four decimals.
    std::snprintf(line, sizeof line, "DIT too long. Adjusting it to (possibly impossible): %8.4fs",
                  static_cast<double>(want.dit));
    EXPECT_EQ(countLinesContaining(out, line), 1) << line;
    EXPECT_EQ(countLinesContaining(out, "Observation can take advantage of FT"), 0);
    EXPECT_TRUE(startsWith(out.back(), " nbFrameToSaturation 1 nbTotalPhot ")) << out.back();
}

TEST_F(Noise, SaturationMessageOverflowsIntoAsterisks) {
    // A faint object (4.6 photons per pixel and second) over a very long
    // dit: the shortened dit, about 21700 s, needs more than eight columns.
    __noise_common_MOD_objectmag = 15.0f;
    __noise_common_MOD_dit = 1e6f;
    const std::vector<std::string> out = initParameters(2);
    // Confirms the premise of the test. Eight columns with four decimals hold at most 999.9999,
    // and a value above 10000 takes ten. The field must then be filled with eight asterisks, as
    // Fortran does, and not widened as printf would.
    ASSERT_GT(__noise_common_MOD_dit, 10000.0f);
    EXPECT_EQ(countLinesContaining(out, "(possibly impossible): ********s"), 1);
}

TEST_F(Noise, FringeTrackerLengthening) {
    // The new dit is the old one times the whole frames to saturation, capped by the observing
    // time and the tracker's longest integration. At magnitude 0 a frame collects about 4.6e4, so
    // a saturation of 250000 gives 5 frames and 0.05 s, and 60000 gives 1 and no change. Magnitude
    // 5 is a hundred times fainter: 217 frames, 2.17 s. Magnitude 10 would reach some 217 s and is
    // cut to 30 or 20.
    const struct {
        const char *name;
        float objectmag, ftmag, ftlimit, totalobstime, maxinttime, saturation;
        bool lengthens;
        const char *printed; // the new dit as printed, or null
    } cases[] = {
        // Two frames to saturation; the magnitude exactly at the limit.
        {"at limit", 0.0f, 12.0f, 12.0f, 300.0f, 30.0f, 100000.0f, true, "   0.200E-01"},
        {"beyond limit", 0.0f, 12.5f, 12.0f, 300.0f, 30.0f, 100000.0f, false, nullptr},
        // A faint object could integrate much longer than either limit.
        {"max int time", 10.0f, 0.0f, 12.0f, 300.0f, 30.0f, 100000.0f, true, "    30.0    "},
        {"total time", 10.0f, 0.0f, 12.0f, 20.0f, 30.0f, 100000.0f, true, "    20.0    "},
        // Between one and two frames to saturation.
        {"one frame", 0.0f, 0.0f, 12.0f, 300.0f, 30.0f, 60000.0f, false, nullptr},
        // Five frames: 0.05 s.
        {"five frames", 0.0f, 0.0f, 12.0f, 300.0f, 30.0f, 250000.0f, true, "   0.500E-01"},
        {"seconds", 5.0f, 0.0f, 12.0f, 300.0f, 30.0f, 100000.0f, true, "    2.17    "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        restoreDefaults();
        __noise_common_MOD_fringetrackerpresent = 1;
        __noise_common_MOD_objectmag = c.objectmag;
        __noise_common_MOD_fringetrackermag = c.ftmag;
        __noise_common_MOD_fringetrackerlimit = c.ftlimit;
        __noise_common_MOD_totalobstime = c.totalobstime;
        __noise_common_MOD_fringetrackermaxinttime = c.maxinttime;
        __noise_common_MOD_detectorsaturation = c.saturation;
        const expected::SetUp want = expected::setUp(2, 8);
        ASSERT_EQ(want.lengthened, c.lengthens);
        const std::vector<std::string> out = initParameters(2);
        expectClose(__noise_common_MOD_dit, want.dit, "dit");
        // Both caps hold in the cases without lengthening too, since the default 0.01 s lies far
        // below them.
        EXPECT_LE(__noise_common_MOD_dit, std::fmin(c.totalobstime, c.maxinttime));
        // The photon count must belong to the final dit, so it has to be worked out after the
        // lengthening and not before.
        expectClose(__noise_common_MOD_nbphotperpixelini, want.total * 0.9f, "ini");
        const int printed = countLinesContaining(out, "Observation can take advantage of FT");
        EXPECT_EQ(printed, c.lengthens ? 1 : 0);
        if (c.printed != nullptr) {
            const std::string line =
                std::string("Observation can take advantage of FT. Adjusting DIT to: ") +
                c.printed + "s";
            EXPECT_EQ(countLinesContaining(out, line), 1) << line;
        }
    }
}

TEST_F(Noise, NoFluxGivesNoFrameCountAndNoLengthening) {
    // Zero or vanishing flux: saturation / peakflux is infinite or beyond
    // 32 bits.
    const struct {
        // Magnitude 1000 means a factor of 10^-400, which is zero in a float, and the division by
        // it has no finite result. Magnitude 40 means 10^-16, or about 2 x 10^16 frames, far
        // beyond a 32-bit integer. Converting such a value to int is undefined in C++, so the
        // count has to be tested before the conversion.
        const char *name;
        float objectmag, transmission;
    } cases[] = {{"zero transmission", 0.0f, 0.0f},
                 {"underflow", 1000.0f, 1.0f},
                 {"beyond 32 bits", 40.0f, 1.0f}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        restoreDefaults();
        __noise_common_MOD_fringetrackerpresent = 1;
        __noise_common_MOD_objectmag = c.objectmag;
        __noise_common_MOD_transmission = c.transmission;
        const std::vector<std::string> out = initParameters(2);
        // Compared exactly: with no usable frame count the dit must be left alone, although the
        // fringe tracker is present and within its limit.
        EXPECT_EQ(__noise_common_MOD_dit, 0.01f);
        EXPECT_EQ(countLinesContaining(out, "Observation can take advantage of FT"), 0);
        EXPECT_TRUE(startsWith(out.back(), " nbFrameToSaturation 0 nbTotalPhot ")) << out.back();
    }
}

TEST_F(Noise, AWavelengthOutsideEveryBandRefusesTheSetUp) {
    for (float lam : {0.4f, 25.0f, std::numeric_limits<float>::quiet_NaN()}) {
        restoreDefaults();
        __noise_common_MOD_lambda = lam;
        __noise_common_MOD_vinst = 0.25f; // left from an earlier set-up
        // Taken after lambda and vinst are assigned, so it holds the state the refused call finds.
        // The call asks for 4 telescopes while the record says 1; storing the count before
        // checking the band would show as a difference.
        const Snapshot before;
        const std::vector<std::string> out = initParameters(4);
        EXPECT_TRUE(Snapshot() == before) << lam;
        EXPECT_EQ(countLinesContaining(out, "outside every photometric band"), 1) << lam;
        EXPECT_EQ(countLinesContaining(out, "nbFrameToSaturation"), 0) << lam;
    }
}

TEST_F(Noise, ASecondSetUpStartsFromTheAdjustedIntegration) {
    __noise_common_MOD_fringetrackerpresent = 1;
    // The first call finds two frames to saturation and doubles the dit from 0.01 to 0.02 s. The
    // expected figures for the second are worked out between the two calls because they depend on
    // that stored value.
    initParameters(2);
    EXPECT_FLOAT_EQ(__noise_common_MOD_dit, 0.02f);
    // At 0.02 s a frame holds 92 % of saturation: one frame to saturation,
    // so the second set-up keeps the adjusted dit.
    const expected::SetUp want = expected::setUp(2, 8);
    initParameters(2);
    expectClose(__noise_common_MOD_dit, want.dit, "dit");
}

TEST_F(Noise, DirectAssignmentsAreSeen) {
    // Members without a setter, assigned by the host.
    __noise_common_MOD_seeing = 0.5f;
    __noise_common_MOD_nbofactuators = 40;
    const expected::SetUp want = expected::setUp(2, 8);
    const std::vector<std::string> out = initParameters(2);
    EXPECT_EQ(out[3], " 0.0 0.0 0.5 40");
    std::istringstream items(out[6]);
    std::string label;
    float sr;
    // The line begins " band 8 sr", so three words are skipped, the band number among them, before
    // the ratio is read.
    ASSERT_TRUE(items >> label >> label >> label >> sr);
    expectClose(sr, want.sr, "sr");
}

// ---- Noise routines -----------------------------------------------------

// Derived members as a set-up would leave them, varied per case.
struct Derived {
    float vinst, ini, inp;
    int nbtel, pixInterf, pixPhoto;
    float ron, frac, totalobstime, framerate, visBias, phaseBias;
};

// Writes the members directly, without a set-up, so a case can have photon counts that no set of
// magnitudes needs to produce. It leaves v2_floor and randomizeoutput as they are; those come from
// the fixture or from the test itself.
void applyDerived(const Derived &d) {
    __noise_common_MOD_vinst = d.vinst;
    __noise_common_MOD_nbphotperpixelini = d.ini;
    __noise_common_MOD_nbphotperpixelinp = d.inp;
    __noise_common_MOD_nbtel = d.nbtel;
    __noise_common_MOD_nbpixinterf = d.pixInterf;
    __noise_common_MOD_nbpixphoto = d.pixPhoto;
    __noise_common_MOD_ron = d.ron;
    __noise_common_MOD_fracfluxininterferometry = d.frac;
    __noise_common_MOD_totalobstime = d.totalobstime;
    __noise_common_MOD_framerate = d.framerate;
    __noise_common_MOD_instrumentalvisibilitybias = d.visBias;
    __noise_common_MOD_instrumentalphasebias = d.phaseBias;
}

const Derived typical{0.8f, 2.7e7f, 1.5e6f, 2, 600, 4, 12.0f, 0.9f, 300.0f, 100.0f, 0.0f, 0.0f};
// Few photons: 300 over 3 telescopes, where detector noise and the floor on the coherent flux
// matter.
const Derived faint{1.0f, 300.0f, 20.0f, 3, 600, 4, 12.0f, 0.9f, 300.0f, 100.0f, 0.0f, 0.0f};
// All the flux goes to interferometry, so the photometric count is zero and a term divided by it
// has to be left out.
const Derived noPhotometry{0.7f, 5e5f, 0.0f, 4, 200, 4, 5.0f, 1.0f, 60.0f, 20.0f, 0.0f, 0.0f};
const Derived faintSmallBias{1.0f,  300.0f, 20.0f,  3,      600,  4,
                             12.0f, 0.9f,   300.0f, 100.0f, 0.1f, 0.0f};
// The biases are a 2 % floor on the squared visibility, or 0.02, and 1.5 degrees on phases, or
// about 0.026 rad. With this much light they exceed the photon noise.
const Derived biased{1.0f, 2.7e7f, 1.5e6f, 2, 600, 4, 12.0f, 0.9f, 300.0f, 100.0f, 2.0f, 1.5f};

TEST_F(Noise, SquaredVisibilityError) {
    const struct {
        const char *name;
        Derived d;
        float x;
    } cases[] = {
        {"typical", typical, 0.6f},   {"low visibility", typical, 0.01f},
        {"faint", faint, 0.3f},       {"no photometry", noPhotometry, 0.5f},
        {"bias floor", biased, 0.9f}, {"bias below error", faintSmallBias, 0.3f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        applyDerived(c.d);
        const expected::Model m = expected::modelFromRecord();
        // The error starts at -1, a value no routine returns, so an output left unwritten is
        // noticed.
        float value = c.x, error = -1.0f;
        do_v2_noise_(&value, &error);
        EXPECT_EQ(value, c.x);
        expectClose(error, expected::v2Error(m, c.x, m.visBias), "error");
        // The bias is in percent, hence the factor 0.01. It is a lower limit: in the faint case
        // 0.1 % gives 0.001, which is below the computed error and changes nothing.
        EXPECT_GE(error, 0.01f * m.visBias);
    }
}

TEST_F(Noise, SquaredVisibilityErrorToTheLastBit) {
    // The coherent-flux terms divide K V by N last; grouping them as
    // K (V / N) shifts these errors by one unit in the last place.
    const struct {
        // Dividing by 3, 5, 6 or 7 rounds, so the grouping can change the last bit. Dividing by 2
        // is exact, and that case comes out the same either way.
        float x;
        int nbtel;
    } cases[] = {{0.5f, 3}, {0.5f, 6}, {0.3f, 5}, {0.123f, 7}, {0.01f, 7}, {0.6f, 2}};
    for (const auto &c : cases) {
        Derived d = typical;
        d.nbtel = c.nbtel;
        applyDerived(d);
        const expected::Model m = expected::modelFromRecord();
        float value = c.x, error = -1.0f;
        do_v2_noise_(&value, &error);
        // Exact equality, unlike the other error checks: the tolerance of expectClose would hide a
        // shift of one unit in the last place.
        EXPECT_EQ(error, expected::v2ErrorAsWritten(m, c.x)) << c.x << " " << c.nbtel;
    }
}

TEST_F(Noise, SquaredVisibilityFloorsAndTerms) {
    // The bias floor applies exactly.
    applyDerived(biased);
    float value = 0.9f, error = 0.0f;
    do_v2_noise_(&value, &error);
    EXPECT_EQ(error, 0.01f * 2.0f);

    // Faint: the coherent flux squared (K V / N)^2 = (300 x 1e-4 / 3)^2 =
    // 1e-4 lies below its floor of 0.001.
    applyDerived(faint);
    const expected::Model m = expected::modelFromRecord();
    value = 1e-4f;
    do_v2_noise_(&value, &error);
    expectClose(error, expected::v2Error(m, 1e-4f, 0.0f), "floored coherent flux");

    // With all flux in interferometry the photometric term goes: the error
    // equals the pure interferometric formula.
    applyDerived(noPhotometry);
    const expected::Model m2 = expected::modelFromRecord();
    value = 0.5f;
    do_v2_noise_(&value, &error);
    const float V = 0.5f * m2.vinst;
    // Written out from the noPhotometry case: 4 telescopes, a read-out noise of 5 squared to 25,
    // and 200 pixels.
    const float N = 4.0f, K = m2.k, s2 = 25.0f, Np = 200.0f;
    const float c = (K * V / N) * (K * V / N);
    const float q = K + K * K + 4 * c + 2 * K * K * K * (V / N) * (V / N) + 2 * Np * K * s2 +
                    2 * Np * s2 * (K * V / N) * (K * V / N) + Np * Np * s2 * s2 + 3 * Np * s2 * s2;
    // The single-frame error is divided by the square root of the number of frames, 60 s x 20 per
    // second = 1200, so by about 34.6. Dividing by 0.7 squared takes the instrument's own
    // visibility back out.
    expectClose(error, V * V * std::sqrt(q) / c / std::sqrt(60.0f * 20.0f) / (0.7f * 0.7f),
                "interferometric only");
}

TEST_F(Noise, ComplexVisibilityError) {
    const struct {
        const char *name;
        Derived d;
        float re, im;
    } cases[] = {
        {"typical", typical, 0.3f, -0.4f},
        {"faint", faint, 0.05f, 0.02f},
        {"phase floor", biased, 0.6f, 0.1f},
        {"no photometry", noPhotometry, -0.2f, 0.1f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        applyDerived(c.d);
        const float bias = __noise_common_MOD_instrumentalvisibilitybias;
        const expected::Model m = expected::modelFromRecord();
        float re = c.re, im = c.im, error = -1.0f;
        do_v_noise_(&re, &im, &error);
        EXPECT_EQ(re, c.re);
        EXPECT_EQ(im, c.im);
        expectClose(error, expected::visError(m, c.re, c.im), "error");
        // The phase floor acts on a complex value as an arc: amplitude times the bias in radians.
        // For 0.6 + 0.1i the amplitude is 0.608 and 1.5 degrees is 0.0262 rad, so the error is at
        // least 0.0159. The last factor allows for rounding.
        EXPECT_GE(error, std::hypot(c.re, c.im) * m.phaseBias * 3.1415927f / 180.0f * 0.99999f);
        // The squared-visibility floor does not apply to complex visibilities, and the host's
        // setting must still be there after the call.
        EXPECT_EQ(__noise_common_MOD_instrumentalvisibilitybias, bias);
    }
}

TEST_F(Noise, ComplexVisibilityIgnoresTheSquaredVisibilityFloor) {
    // A 50 % squared-visibility floor would dominate; it must not apply,
    // and the member keeps its value.
    applyDerived(typical);
    __noise_common_MOD_instrumentalvisibilitybias = 50.0f;
    const expected::Model m = expected::modelFromRecord();
    float re = 0.3f, im = 0.4f, error = 0.0f;
    do_v_noise_(&re, &im, &error);
    expectClose(error, expected::visError(m, 0.3f, 0.4f), "error");
    // With the floor the squared-visibility error would be 0.5, making the
    // amplitude's 0.5 / (2 x 0.5).
    EXPECT_LT(error, 0.5f);
    EXPECT_EQ(__noise_common_MOD_instrumentalvisibilitybias, 50.0f);
}

TEST_F(Noise, ZeroComplexVisibilityHasTheErrorOfTheFloorsAmplitude) {
    // At a null the squared-visibility error is the finite noise of the
    // estimator, and the amplitude whose coherent flux is the floor, not
    // the zero amplitude, divides it.
    for (const Derived &d : {typical, faint, noPhotometry}) {
        applyDerived(d);
        const expected::Model m = expected::modelFromRecord();
        float re = 0.0f, im = 0.0f, error = -1.0f;
        do_v_noise_(&re, &im, &error);
        EXPECT_TRUE(std::isfinite(error));
        EXPECT_GT(error, 0.0f);
        expectClose(error, expected::visError(m, 0.0f, 0.0f), "error at zero");
        // Just below the floor's amplitude the error is the same.
        const float floorAmp = std::sqrt(0.001f) * static_cast<float>(d.nbtel) / (d.ini * d.vinst);
        // The amplitude above solves (K V / N)^2 = 0.001 for the value before the instrument's
        // visibility is applied. For the faint case that is 0.0316 x 3 / 300 = 3.2e-4. Half of it
        // is still under the floor, so both the error and the divisor stay as they are at zero.
        float re2 = 0.5f * floorAmp, im2 = 0.0f, error2 = -1.0f;
        do_v_noise_(&re2, &im2, &error2);
        expectClose(error2, error, "half the floor's amplitude");
    }
}

// Values from well above the coherent-flux floor down to zero, for set-ups
// whose floor lies at different values (typical 2.9e-9, no photometry 3.6e-7,
// faint 3.2e-4).
TEST_F(Noise, SquaredVisibilityErrorTowardsANull) {
    // These have to run from large to small, because the loop compares each relative error with
    // the one before it.
    const float values[] = {0.1f, 1e-3f, 1e-6f, 1e-12f, 0.0f};
    for (const Derived &d : {typical, faint, noPhotometry}) {
        applyDerived(d);
        const expected::Model m = expected::modelFromRecord();
        float previousRelative = 0.0f;
        float atZero = 0.0f;
        {
            float value = 0.0f;
            // The error at zero is found first, since it is the lower limit for the values in the
            // loop.
            do_v2_noise_(&value, &atZero);
        }
        EXPECT_TRUE(std::isfinite(atZero));
        EXPECT_GT(atZero, 0.0f);
        for (float x : values) {
            SCOPED_TRACE(x);
            float value = x, error = -1.0f;
            do_v2_noise_(&value, &error);
            expectClose(error, expected::v2Error(m, x, 0.0f), "error");
            // The noise of a null is the least error any value has, and
            // the relative error only grows towards it.
            EXPECT_GE(error, atZero);
            // Zero has no relative error, and the division would give infinity.
            if (x > 0.0f) {
                EXPECT_GE(error / x, previousRelative);
                previousRelative = error / x;
            }
            const float V = x * m.vinst;
            const float c =
                (m.k * V / static_cast<float>(m.n)) * (m.k * V / static_cast<float>(m.n));
            // Where the coherent flux is above its floor, the error is the
            // model's as it has always been written, to the bit.
            if (c >= 0.001f) {
                EXPECT_EQ(error, expected::v2ErrorAsWritten(m, x));
            }
        }
    }
}

TEST_F(Noise, InstrumentFloorAddsInQuadrature) {
    const struct {
        const char *name;
        Derived d;
        float x, v2Floor;
    } cases[] = {
        {"null", typical, 0.0f, 2e-4f},
        {"below the coherent floor", faint, 1e-5f, 2e-4f},
        {"bright", typical, 0.6f, 1e-3f},
        {"with the percent floor above", biased, 0.9f, 1e-3f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        applyDerived(c.d);
        const float without = [&] {
            float value = c.x, error = 0.0f;
            do_v2_noise_(&value, &error);
            return error;
        }();
        __noise_common_MOD_v2_floor = c.v2Floor;
        const expected::Model m = expected::modelFromRecord();
        float value = c.x, error = 0.0f;
        do_v2_noise_(&value, &error);
        expectClose(error, expected::v2Error(m, c.x, m.visBias), "error");
        // Adding in quadrature can only raise the error, so it is at least the floor itself, even
        // at a null.
        EXPECT_GE(error, c.v2Floor);
        EXPECT_GE(error, without);
        // A complex visibility ignores it.
        float re = std::sqrt(c.x), im = 0.0f, visError = 0.0f;
        // The square root makes the amplitude's square equal to the case's value.
        do_v_noise_(&re, &im, &visError);
        expectClose(visError, expected::visError(m, std::sqrt(c.x), 0.0f), "complex");
        EXPECT_EQ(__noise_common_MOD_v2_floor, c.v2Floor);
    }
}

TEST_F(Noise, ClosurePhaseError) {
    const struct {
        const char *name;
        Derived d;
        float a[3];
        float amp, phi;
    } cases[] = {
        {"typical", typical, {0.8f, 0.6f, 0.5f}, 0.24f, 0.3f},
        {"low", typical, {0.1f, 0.05f, 0.2f}, 0.001f, -2.0f},
        {"faint", faint, {0.9f, 0.9f, 0.9f}, 0.729f, 0.1f},
        {"phase floor", biased, {0.9f, 0.8f, 0.95f}, 0.684f, 1.0f},
        {"no photometry", noPhotometry, {0.5f, 0.4f, 0.3f}, 0.06f, 0.0f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        applyDerived(c.d);
        const expected::Model m = expected::modelFromRecord();
        float amp = c.amp, phi = c.phi, ampErr = -1.0f, phiErr = -1.0f;
        do_t3_noise_(c.a, &amp, &phi, &ampErr, &phiErr);
        EXPECT_EQ(amp, c.amp);
        EXPECT_EQ(phi, c.phi);
        // One phase error comes from all three amplitudes together. The amplitude error is that
        // error, in radians, times the triple amplitude.
        const float p = expected::t3PhaseError(m, c.a);
        expectClose(phiErr, p, "phase error");
        expectClose(ampErr, p * c.amp, "amplitude error");
        EXPECT_GE(phiErr, m.phaseBias * 3.1415927f / 180.0f);
    }
    // The floor, exactly.
    applyDerived(biased);
    __noise_common_MOD_instrumentalphasebias = 90.0f;
    const float a[3] = {0.9f, 0.8f, 0.95f};
    float amp = 0.5f, phi = 0.0f, ampErr, phiErr;
    do_t3_noise_(a, &amp, &phi, &ampErr, &phiErr);
    // At 90 degrees the floor, 1.57 rad, outweighs the noise and is returned as it is. The product
    // is written in this order because the comparison is exact and another grouping could round
    // differently.
    EXPECT_EQ(phiErr, 3.1415927f * 90.0f / 180.0f);
    EXPECT_EQ(ampErr, phiErr * 0.5f);
}

TEST_F(Noise, ClosureWithAZeroBaselineKeepsItsValues) {
    applyDerived(biased);
    __noise_common_MOD_randomizeoutput = 1;
    // One zero amplitude leaves no closure signal, so both errors are infinite. The usual product
    // of phase error and amplitude would be infinity times zero here, which is not a number, so
    // the amplitude error needs a case of its own. Randomisation is on, and an infinite error
    // times a draw would ruin the values; they must come back untouched.
    const float a[3] = {0.9f, 0.0f, 0.95f};
    float amp = 0.0f, phi = 0.7f, ampErr = 0.0f, phiErr = 0.0f;
    do_t3_noise_(a, &amp, &phi, &ampErr, &phiErr);
    EXPECT_EQ(amp, 0.0f);
    EXPECT_EQ(phi, 0.7f);
    EXPECT_TRUE(std::isinf(phiErr) && phiErr > 0);
    EXPECT_TRUE(std::isinf(ampErr) && ampErr > 0);
}

// ---- Random draws through the library's generator ------------------------

// The unit deviates the generator gives after the fixture's seed.
std::vector<float> unitDeviates(int n) {
    mirvoSetRandomSeed(12345u);
    std::vector<float> z;
    const float one = 1.0f;
    for (int i = 0; i < n; ++i)
        z.push_back(rangau_(&one));
    // Seeding again puts the generator back at the start, so the routines called next receive the
    // deviates just listed, beginning with z[0].
    mirvoSetRandomSeed(12345u);
    return z;
}

TEST_F(Noise, NoDrawWithoutRandomisation) {
    const std::vector<float> z = unitDeviates(1);
    applyDerived(typical);
    float v = 0.5f, e;
    do_v2_noise_(&v, &e);
    float re = 0.1f, im = 0.2f;
    do_v_noise_(&re, &im, &e);
    const float a[3] = {0.5f, 0.5f, 0.5f};
    float amp = 0.125f, phi = 0.1f, ae, pe;
    do_t3_noise_(a, &amp, &phi, &ae, &pe);
    EXPECT_EQ(v, 0.5f);
    EXPECT_EQ(re, 0.1f);
    EXPECT_EQ(im, 0.2f);
    EXPECT_EQ(amp, 0.125f);
    EXPECT_EQ(phi, 0.1f);
    // The generator has not moved.
    const float one = 1.0f;
    // The next draw is still the first of the sequence, which shows that the three calls above
    // took none.
    EXPECT_EQ(rangau_(&one), z[0]);
}

TEST_F(Noise, RandomisationAddsScaledDraws) {
    // The calls below use up the five in order: z[0] for the squared visibility, z[1] for the
    // closure, and z[2] to z[4] for the complex visibility. Changing the order of the calls
    // changes the indices.
    const std::vector<float> z = unitDeviates(5);
    applyDerived(typical);
    __noise_common_MOD_randomizeoutput = 1;
    const expected::Model m = expected::modelFromRecord();

    float v = 0.5f, e;
    do_v2_noise_(&v, &e);
    const float v2Err = expected::v2Error(m, 0.5f, 0.0f);
    EXPECT_NEAR(v, 0.5f + z[0] * v2Err, 1e-5f * v2Err);

    const float a[3] = {0.5f, 0.5f, 0.5f};
    float amp = 0.125f, phi = 0.1f, ae, pe;
    do_t3_noise_(a, &amp, &phi, &ae, &pe);
    // One draw moves both closure values, each scaled by its own error, so phase and amplitude
    // shift together.
    EXPECT_NEAR(phi, 0.1f + z[1] * pe, 1e-5f * pe);
    EXPECT_NEAR(amp, 0.125f + z[1] * ae, 1e-5f * ae);

    float re = 0.3f, im = 0.4f;
    do_v_noise_(&re, &im, &e);
    // The amplitude copy is perturbed first, then each part.
    const float perturbed = 0.5f + z[2] * expected::v2Error(m, 0.5f, 0.0f);
    const float want = expected::v2Error(m, 0.5f, 0.0f) / (2.0f * perturbed);
    expectClose(e, want, "error");
    EXPECT_NEAR(re, 0.3f + z[3] * e, 1e-5f * e);
    EXPECT_NEAR(im, 0.4f + z[4] * e, 1e-5f * e);
}

// The draws scatter every value by its error bar: 10^5 perturbations per
// routine from the library's generator on one seed, normalised by the error
// the routine returns, have mean 0 and standard deviation 1 (standard
// errors 0.003 and 0.002).
TEST_F(Noise, PerturbationsScatterByTheirErrors) {
    applyDerived(typical);
    __noise_common_MOD_randomizeoutput = 1;
    // Sampling scatter at this count is about 0.003 for the mean, so the limit of 0.01 below is
    // three times that. Fewer draws would need wider limits.
    constexpr int draws = 100000;
    struct Residuals {
        const char *name;
        std::vector<double> z;
    };
    Residuals v2{"squared visibility", {}}, re{"real part", {}}, im{"imaginary part", {}},
        phase{"closure phase", {}}, amplitude{"triple amplitude", {}};
    for (int i = 0; i < draws; ++i) {
        // Values across the range a simulation meets.
        const float x = 0.05f + 0.9f * static_cast<float>(i % 97) / 96.0f;
        float value = x, error = 0.0f;
        do_v2_noise_(&value, &error);
        // The difference is taken in double, so that the subtraction itself adds no rounding to
        // the residual.
        v2.z.push_back((static_cast<double>(value) - x) / error);

        // The factors 0.6 and -0.8 form a unit vector, so the complex value has the amplitude x.
        const float re0 = 0.6f * x, im0 = -0.8f * x;
        float r = re0, m = im0, e = 0.0f;
        do_v_noise_(&r, &m, &e);
        re.z.push_back((static_cast<double>(r) - re0) / e);
        im.z.push_back((static_cast<double>(m) - im0) / e);

        const float a[3] = {x, 0.7f, 0.9f};
        const float t3amp0 = x * 0.7f * 0.9f, t3phi0 = 0.4f;
        float t3amp = t3amp0, t3phi = t3phi0, ampErr = 0.0f, phiErr = 0.0f;
        do_t3_noise_(a, &t3amp, &t3phi, &ampErr, &phiErr);
        phase.z.push_back((static_cast<double>(t3phi) - t3phi0) / phiErr);
        amplitude.z.push_back((static_cast<double>(t3amp) - t3amp0) / ampErr);
    }
    for (const Residuals *r : {&v2, &re, &im, &phase, &amplitude}) {
        SCOPED_TRACE(r->name);
        double sum = 0, sum2 = 0;
        for (double z : r->z) {
            sum += z;
            sum2 += z * z;
        }
        const double mean = sum / draws;
        EXPECT_NEAR(mean, 0.0, 0.01);
        // The variance is the mean square less the squared mean, so an offset in the draws is not
        // counted as scatter.
        EXPECT_NEAR(std::sqrt(sum2 / draws - mean * mean), 1.0, 0.01);
    }
}

TEST_F(Noise, DefaultGeneratorIsASeededGaussian) {
    const float width = 2.5f;
    auto sequence = [&](unsigned seed, int n) {
        // Seeding inside the helper makes each sequence independent of what was drawn before it.
        // With an odd count such as 101, a generator that makes its deviates in pairs would have
        // one left over; the seed must discard it, or the second run would begin with it.
        mirvoSetRandomSeed(seed);
        std::vector<float> out;
        for (int i = 0; i < n; ++i)
            out.push_back(rangau_(&width));
        return out;
    };
    EXPECT_EQ(sequence(7u, 101), sequence(7u, 101));
    EXPECT_NE(sequence(7u, 101), sequence(8u, 101));

    const int n = 200000;
    const std::vector<float> draws = sequence(2024u, n);
    double sum = 0, sum2 = 0;
    // The share within one width tests the shape, which mean and deviation alone do not: a uniform
    // distribution could match both. For 2 x 10^5 draws the share has a standard error of about
    // 0.001, a fifth of the tolerance.
    int within1 = 0;
    for (float d : draws) {
        sum += d;
        sum2 += static_cast<double>(d) * d;
        within1 += std::fabs(d) <= width;
    }
    const double mean = sum / n;
    const double sd = std::sqrt(sum2 / n - mean * mean);
    // Standard error of the mean: 2.5 / sqrt(2e5) = 0.0056.
    EXPECT_NEAR(mean, 0.0, 0.03);
    // The standard error here is 2.5 / sqrt(4e5) = 0.004, so the tolerance is five times that.
    EXPECT_NEAR(sd, width, 0.02);
    // A Gaussian has 68.27 % within one standard deviation.
    EXPECT_NEAR(static_cast<double>(within1) / n, 0.6827, 0.005);

    const float zero = 0.0f;
    // The width only scales the deviate, so a width of zero gives zero whatever is drawn. A
    // negative zero would pass as well, since the two compare equal.
    EXPECT_EQ(rangau_(&zero), 0.0f);
}

} // namespace
