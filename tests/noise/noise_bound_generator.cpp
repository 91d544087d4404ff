// Whether the library's generator is the one the process binds, seen from
// an executable that links the library as a host does. Built twice: plain,
// and with a rangau_ of its own (MIRVO_TEST_HOST_RANGAU), which must take
// the library's place both for the draws and for ownGenerator().

#include "mirvo/noise.h"

#include <gtest/gtest.h>

// The library's ownGenerator(), exported by the probe library.
extern "C" int mirvoProbeOwnGenerator(void);

#ifdef MIRVO_TEST_HOST_RANGAU
extern "C" float rangau_(const float *width) {
    return 0.5f * *width;
}
#endif

namespace {

#ifdef MIRVO_TEST_HOST_RANGAU
TEST(BoundGenerator, AHostRangauReplacesTheLibrarys) {
    EXPECT_EQ(mirvoProbeOwnGenerator(), 0);
    // And the noise routines do call the host's.
    __noise_common_MOD_vinst = 0.8f;
    __noise_common_MOD_nbphotperpixelini = 2.7e7f;
    __noise_common_MOD_nbphotperpixelinp = 1.5e6f;
    __noise_common_MOD_nbtel = 2;
    __noise_common_MOD_framerate = 100.0f;
    __noise_common_MOD_randomizeoutput = 1;
    float value = 0.6f, error = 0.0f;
    do_v2_noise_(&value, &error);
    EXPECT_EQ(value, 0.6f + 0.5f * error);
}
#else
TEST(BoundGenerator, TheLibrarysOwnWithoutAHostRangau) {
    EXPECT_EQ(mirvoProbeOwnGenerator(), 1);
}
#endif

} // namespace
