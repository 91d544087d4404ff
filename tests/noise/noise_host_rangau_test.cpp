// A host that brings its own rangau_: the noise routines must call it, not
// the library's generator, with the widths and in the order the model
// fixes, and add what it returns.

#include "mirvo/conversion.h"
#include "mirvo/noise.h"
#include "noise/noise_expected.h"
#include "support/conversion_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <thread>
#include <vector>

namespace {

// Every width the library asked for, the threads that asked, and the
// deviates handed back in turn.
std::vector<float> widths;
std::vector<std::thread::id> callers;
std::vector<float> deviates;

} // namespace

extern "C" float rangau_(const float *width) {
    widths.push_back(*width);
    callers.push_back(std::this_thread::get_id());
    const std::size_t i = widths.size() - 1;
    return i < deviates.size() ? deviates[i] : 0.0f;
}

namespace {

class HostRangau : public testing::Test {
  protected:
    void SetUp() override {
        widths.clear();
        callers.clear();
        deviates = {0.25f, -0.5f, 0.125f};
        // Derived members of a typical two-telescope set-up.
        __noise_common_MOD_vinst = 0.8f;
        __noise_common_MOD_nbphotperpixelini = 2.7e7f;
        __noise_common_MOD_nbphotperpixelinp = 1.5e6f;
        __noise_common_MOD_nbtel = 2;
        __noise_common_MOD_framerate = 100.0f;
        __noise_common_MOD_randomizeoutput = 1;
        __noise_common_MOD_instrumentalvisibilitybias = 0.0f;
        __noise_common_MOD_instrumentalphasebias = 0.0f;
    }
    void TearDown() override { __noise_common_MOD_randomizeoutput = 0; }
};

TEST_F(HostRangau, SquaredVisibilityDrawsOnce) {
    float value = 0.6f, error = 0.0f;
    do_v2_noise_(&value, &error);
    const float want = expected::v2Error(expected::modelFromRecord(), 0.6f, 0.0f);
    EXPECT_NEAR(error, want, 2e-5f * want);
    ASSERT_EQ(widths.size(), 1u);
    // The width is the error itself: the value scatters by its error bar.
    EXPECT_EQ(widths[0], error);
    EXPECT_EQ(value, 0.6f + 0.25f);
}

TEST_F(HostRangau, ComplexVisibilityDrawsThreeTimesInOrder) {
    const expected::Model m = expected::modelFromRecord();
    float re = 0.3f, im = -0.4f, error = 0.0f;
    do_v_noise_(&re, &im, &error);
    ASSERT_EQ(widths.size(), 3u);
    // First inside the squared-visibility model of the amplitude 0.5, whose
    // perturbed copy (0.5 + 0.25) then sets the error.
    const float v2Err = expected::v2Error(m, 0.5f, 0.0f);
    EXPECT_NEAR(widths[0], v2Err, 1e-5f * v2Err);
    const float want = v2Err / (2.0f * 0.75f);
    EXPECT_NEAR(error, want, 2e-5f * want);
    // Then one per part, each as wide as the error.
    EXPECT_EQ(widths[1], error);
    EXPECT_EQ(widths[2], error);
    EXPECT_EQ(re, 0.3f - 0.5f);
    EXPECT_EQ(im, -0.4f + 0.125f);
}

TEST_F(HostRangau, ClosureDrawsOneUnitDeviate) {
    const float a[3] = {0.8f, 0.6f, 0.5f};
    float amp = 0.24f, phi = 0.3f, ampErr = 0.0f, phiErr = 0.0f;
    do_t3_noise_(a, &amp, &phi, &ampErr, &phiErr);
    ASSERT_EQ(widths.size(), 1u);
    EXPECT_EQ(widths[0], 1.0f);
    EXPECT_EQ(phi, 0.3f + 0.25f * phiErr);
    EXPECT_EQ(amp, 0.24f + 0.25f * ampErr);
    EXPECT_EQ(ampErr, phiErr * 0.24f);
}

TEST_F(HostRangau, NoDrawWithoutRandomisation) {
    __noise_common_MOD_randomizeoutput = 0;
    float v = 0.5f, e;
    do_v2_noise_(&v, &e);
    float re = 0.1f, im = 0.2f;
    do_v_noise_(&re, &im, &e);
    const float a[3] = {0.5f, 0.5f, 0.5f};
    float amp = 0.125f, phi = 0.1f, ae, pe;
    do_t3_noise_(a, &amp, &phi, &ae, &pe);
    EXPECT_TRUE(widths.empty());
}

// A conversion calls the host's rangau_ from the thread that called in, in
// the order of the draws: every squared visibility row after row, then three
// draws per complex visibility, then one unit draw per closure channel.
TEST_F(HostRangau, ConversionDrawsInOrderOnTheCallersThread) {
    using namespace convtest;
    TempDir dir;
    const std::string adf = dir.file("array.txt");
    writeText(adf, "S1 0 0 0\nS2 10 0 0\nS3 0 12 0\nS4 7 7 1\n");
    const int channels = 4, stations = 4, groups = 3;
    UvTable table(channels);
    for (int g = 0; g < groups; ++g)
        for (int a = 1; a <= stations; ++a)
            for (int b = a + 1; b <= stations; ++b) {
                UvRow row;
                row.u = 2.0f * a - b;
                row.v = 1.5f * b;
                row.date = 55000;
                row.time = 100.0f + g;
                row.station1 = static_cast<float>(a);
                row.station2 = static_cast<float>(b);
                for (int c = 0; c < channels; ++c) {
                    row.vis.push_back(std::polar(0.9f - 0.05f * c, 0.2f * a - 0.1f * b));
                    row.weight.push_back(0.01f);
                }
                table.add(row);
            }
    deviates.clear();
    const int rows = table.nbRows(), length = table.rowLength(), axisIsFrequency = 0;
    const double centre[3] = {1000.0, 2000.0, 3000.0};
    const double ra = 0.7, dec = -0.4, refChannel = 1, refValue = 2.1, step = 0.02;
    const float equinox = 2000.0f, expTime = 1.5f, dit = __noise_common_MOD_dit;
    const std::string out = dir.file("out.fits");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status =
        do_conversion_uvt_oifits_(table.data.data(), &length, &rows, "HOST", centre, &ra, &dec,
                                  &equinox, "HD 1", "TESTINSTRUMENT", &axisIsFrequency, &refChannel,
                                  &refValue, &step, &expTime, adf.c_str(), out.c_str());
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    do_noise = 0;
    __noise_common_MOD_dit = dit;
    ASSERT_EQ(status, mirvoSUCCESS) << err;

    const std::size_t squared = static_cast<std::size_t>(rows) * channels;
    const std::size_t closures = static_cast<std::size_t>(groups) * 3 * channels;
    ASSERT_EQ(widths.size(), squared * 4 + closures);
    for (const std::thread::id &caller : callers)
        ASSERT_EQ(caller, std::this_thread::get_id());
    // The squared visibilities' widths are their errors, row after row.
    FitsFile file(out);
    file.select("OI_VIS2");
    const std::vector<double> errors = file.doubles("VIS2ERR");
    ASSERT_EQ(errors.size(), squared);
    for (std::size_t i = 0; i < squared; ++i)
        ASSERT_EQ(widths[i], static_cast<float>(errors[i])) << "value " << i;
    // The closures' draws are unit deviates; the complex ones are not.
    for (std::size_t i = squared * 4; i < widths.size(); ++i)
        ASSERT_EQ(widths[i], 1.0f) << "draw " << i;
    EXPECT_NE(widths[squared], 1.0f);
}

} // namespace
