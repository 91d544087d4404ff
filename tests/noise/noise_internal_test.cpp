// The set-up as the conversion driver calls it: it must learn whether the
// noise model was set up, and a refusal must leave the record alone. The
// internal entry is not exported, so this test compiles the noise model in.

#include "mirvo/noise.h"
#include "noise/noise_internal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace {

TEST(NoiseSetUp, ReportsWhetherTheModelWasSetUp) {
    const struct {
        float lambda;
        bool accepted;
    } cases[] = {
        {2.2f, true},
        {0.55f, true},
        {18.6f, true},
        {0.4f, false},
        {0.3f, false},
        {25.0f, false},
        {std::numeric_limits<float>::quiet_NaN(), false},
    };
    for (const auto &c : cases) {
        __noise_common_MOD_lambda = c.lambda;
        __noise_common_MOD_dit = 0.01f;
        __noise_common_MOD_nbtel = 1;
        __noise_common_MOD_vinst = 0.0f;
        __noise_common_MOD_framerate = 0.0f;
        testing::internal::CaptureStdout();
        const bool accepted = mirvo::initParameters(3);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(accepted, c.accepted) << c.lambda;
        EXPECT_EQ(out.find("outside every photometric band") != std::string::npos, !c.accepted)
            << c.lambda;
        EXPECT_EQ(__noise_common_MOD_nbtel, c.accepted ? 3 : 1) << c.lambda;
        EXPECT_EQ(__noise_common_MOD_vinst, c.accepted ? 1.0f : 0.0f) << c.lambda;
        EXPECT_EQ(__noise_common_MOD_framerate != 0.0f, c.accepted) << c.lambda;
    }
}

} // namespace
