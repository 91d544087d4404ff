// The library's own random numbers: unit Gaussian deviates by the polar
// method over a 32-bit Mersenne twister, whose output sequence is fixed by
// the standard, so a seed gives the same deviates everywhere. rangau_ hands
// them out one at a time; the conversion may take them in bulk or skip
// over them, with the same result as the same number of rangau_ calls.

#include "mirvo/noise.h"
#include "noise/noise_internal.h"

#include <cmath>

namespace {

using mirvo::noise::GeneratorState;

GeneratorState &generator() {
    static GeneratorState instance;
    return instance;
}

double uniform(std::mt19937 &engine) {
    return static_cast<double>(engine()) / 4294967296.0;
}

// The next deviate: the held spare, or the first of a new accepted pair
// (x, y), whose second is then held.
double nextDeviate(GeneratorState &g) {
    if (g.haveSpare) {
        g.haveSpare = false;
        return g.spare;
    }
    double x, y, r2;
    do {
        x = 2.0 * uniform(g.engine) - 1.0;
        y = 2.0 * uniform(g.engine) - 1.0;
        r2 = x * x + y * y;
    } while (r2 >= 1.0 || r2 == 0.0);
    const double scale = std::sqrt(-2.0 * std::log(r2) / r2);
    g.spare = y * scale;
    g.haveSpare = true;
    return x * scale;
}

} // namespace

extern "C" {

MIRVO_API float rangau_(const float *width) {
    return mirvo::noise::scaledDraw(nextDeviate(generator()), *width);
}

MIRVO_API void mirvoSetRandomSeed(unsigned int seed) {
    generator().engine.seed(seed);
    generator().haveSpare = false;
}

// The library's own rangau_ under a name no host can take: a reference to
// it never goes through the dynamic symbol table.
float mirvoLibraryRangau(const float *width)
    __attribute__((alias("rangau_"), visibility("hidden")));

} // extern "C"

namespace mirvo::noise {

bool ownGenerator() {
    // In position-independent code the address of rangau_ is read from the
    // global offset table, where the dynamic linker put the definition the
    // process binds: a host's own rangau_ when it has one. Read it at run
    // time so the compiler cannot fold the comparison with the alias.
    float (*volatile bound)(const float *) = &rangau_;
    return bound == &mirvoLibraryRangau;
}

GeneratorState generatorState() {
    return generator();
}

void setGeneratorState(const GeneratorState &state) {
    generator() = state;
}

void skipDraws(std::int64_t count) {
    GeneratorState &g = generator();
    for (std::int64_t i = 0; i < count; ++i)
        (void)nextDeviate(g);
}

void standardDeviates(double *z, std::size_t count) {
    GeneratorState &g = generator();
    for (std::size_t i = 0; i < count; ++i)
        z[i] = nextDeviate(g);
}

} // namespace mirvo::noise
