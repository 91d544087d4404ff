// A host that brings its own rangau_: the noise routines must call it, not
// the library's generator, with the widths and in the order the model
// fixes, and add what it returns.

#include "mirvo/noise.h"
#include "noise_expected.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Every width the library asked for, and the deviates handed back in turn.
std::vector<float> widths;
std::vector<float> deviates;

} // namespace

extern "C" float rangau_(const float *width) {
    widths.push_back(*width);
    const std::size_t i = widths.size() - 1;
    return i < deviates.size() ? deviates[i] : 0.0f;
}

namespace {

class HostRangau : public testing::Test {
  protected:
    void SetUp() override {
        widths.clear();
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

} // namespace
