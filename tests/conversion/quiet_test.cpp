// The switch for the library's informational printing: the noise set-up,
// strehl_ and the conversion go silent, while failures still explain
// themselves.

#include "support/conversion_support.h"

#include "mirvo/conversion.h"
#include "mirvo/noise.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using convtest::TempDir;
using convtest::UvRow;
using convtest::UvTable;
using convtest::writeText;

// Restores the switch, the noise flag and the observing wavelength, which
// are process-wide, whatever happens in the test.
struct ProcessState {
    // mirvoSetQuiet returns the setting it replaces, so this one call both saves the old value and
    // turns printing on. A test therefore starts loud whatever ran before it.
    int quiet = mirvoSetQuiet(0);
    float lambda = __noise_common_MOD_lambda;
    ~ProcessState() {
        mirvoSetQuiet(quiet);
        // Set to zero, not to a saved value, so the flag is off after the test whatever it held
        // before.
        do_noise = 0;
        __noise_common_MOD_lambda = lambda;
    }
};

struct Printed {
    int status;
    std::string out;
    std::string err;
};

// A three-station closure at one time, converted with noise on.
Printed convertWithNoise(const TempDir &dir) {
    const std::string adf = dir.file("array.txt");
    const std::string out = dir.file("out.fits");
    writeText(adf, "S1  0.0 0.0 0.0\nS2  40.0 0.0 0.0\nS3  0.0 60.0 0.0\n");
    UvTable t(1);
    // The pairs 1-2, 1-3 and 2-3 close one triangle, which is why the loud run is expected to
    // report three telescopes and one triplet. All three rows need the same date and time to count
    // as simultaneous.
    const float baselines[3][2] = {{1, 2}, {1, 3}, {2, 3}};
    for (const auto &b : baselines) {
        UvRow row;
        row.u = 10.0f * b[1];
        row.v = 3.0f * b[0];
        row.date = 55000;
        row.time = 100;
        row.station1 = b[0];
        row.station2 = b[1];
        row.vis = {{0.8f, 0.1f}};
        row.weight = {0.01f};
        t.add(row);
    }
    const int length = t.rowLength(), rows = t.nbRows(), axis = 0;
    const double centre[3] = {1899652.4, -5121687.3, -3286149.7};
    const double ra = 1.0, dec = -0.5, refChannel = 1, refValue = 2.2, step = 0;
    const float equinox = 2000, expTime = 10;
    // Both captures start just before the call and must be ended before returning: GoogleTest
    // allows one capture per stream at a time, and a test may call this function twice.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = do_conversion_uvt_oifits_(
        t.data.data(), &length, &rows, "ARRAY", centre, &ra, &dec, &equinox, "STAR", "TESTINS",
        &axis, &refChannel, &refValue, &step, &expTime, adf.c_str(), out.c_str());
    const std::string printedOut = testing::internal::GetCapturedStdout();
    return {status, printedOut, testing::internal::GetCapturedStderr()};
}

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

TEST(Quiet, ReturnsThePreviousSettingAndTreatsAnyNonZeroAsOff) {
    const ProcessState restore;
    // The 0 comes from the call made while restore was built. Each later line checks what the line
    // before it stored: 7 and -1 both come back as 1, so the value is reduced to on or off.
    EXPECT_EQ(mirvoSetQuiet(7), 0); // printing is on at load
    EXPECT_EQ(mirvoSetQuiet(-1), 1);
    EXPECT_EQ(mirvoSetQuiet(0), 1);
    EXPECT_EQ(mirvoSetQuiet(0), 0);
}

TEST(Quiet, SilencesTheSetUpAndTheConversionLines) {
    const ProcessState restore;
    const TempDir dir;
    // The loud run comes first to prove that these lines are printed at all; otherwise the empty
    // output below would show nothing.
    const Printed loud = convertWithNoise(dir);
    ASSERT_EQ(loud.status, mirvoSUCCESS) << loud.err;
    // Printing on: the set-up's parameters and the driver's progress.
    EXPECT_TRUE(contains(loud.out, " band ")) << loud.out;
    EXPECT_TRUE(contains(loud.err, "Found 3 simultaneous telescopes")) << loud.err;
    EXPECT_TRUE(contains(loud.err, "Found total of 1 Independent Triplets.")) << loud.err;
    EXPECT_TRUE(contains(loud.err, "Opening Array Description File")) << loud.err;

    mirvoSetQuiet(1);
    const Printed quiet = convertWithNoise(dir);
    ASSERT_EQ(quiet.status, mirvoSUCCESS);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
}

TEST(Quiet, SilencesStrehl) {
    const ProcessState restore;
    float mag = 5, wl = 2.2f, diam = 8, seeing = 0.8f;
    int actuators = 60;
    // The loud pass must print something and the quiet pass nothing, so a strehl_ that never
    // prints would fail at 0.
    for (const int quiet : {0, 1}) {
        mirvoSetQuiet(quiet);
        testing::internal::CaptureStdout();
        strehl_(&mag, &wl, &diam, &seeing, &actuators);
        EXPECT_EQ(testing::internal::GetCapturedStdout().empty(), quiet == 1) << quiet;
    }
}

TEST(Quiet, FailuresStillPrintTheirLines) {
    const ProcessState restore;
    const TempDir dir;
    mirvoSetQuiet(1);
    // This must follow the construction of restore, which has by then saved the wavelength to put
    // back.
    __noise_common_MOD_lambda = 1000.0f; // micrometres: in no band
    const Printed refused = convertWithNoise(dir);
    EXPECT_EQ(refused.status, mirvoFAILURE);
    EXPECT_TRUE(contains(refused.out, "Noise set-up refused")) << refused.out;
    EXPECT_TRUE(contains(refused.err, "do_conversion_uvt_oifits_(): noise set-up refused"))
        << refused.err;
    // Quiet still covers the progress lines on a failing run; only the explanation may appear.
    EXPECT_FALSE(contains(refused.err, "Found")) << refused.err;
}

} // namespace
