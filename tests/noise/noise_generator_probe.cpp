// Part of a test-only copy of the library that also exports whether its
// generator is the one bound, for executables that link it as a host links
// the library.

#include "mirvo/export.h"
#include "noise/noise_internal.h"

extern "C" MIRVO_API int mirvoProbeOwnGenerator(void) {
    return mirvo::noise::ownGenerator() ? 1 : 0;
}
