// The library's own random numbers: unit Gaussian deviates by the polar
// method over a 32-bit Mersenne twister, whose output sequence is fixed by
// the standard, so a seed gives the same deviates everywhere. rangau_ hands
// them out one at a time; the conversion may take them in bulk or skip
// over them, with the same result as the same number of rangau_ calls.
//
// The polar method takes uniforms two at a time; a pair (x, y) inside the
// unit circle is accepted and gives two deviates, x then y (held as the
// spare) times sqrt(-2 ln r2 / r2); any other pair is drawn again. Whether
// a pair is accepted depends on that pair alone, so the bulk routines make
// uniforms in blocks, test a whole block without branches and take the
// logarithm only for accepted pairs. Every deviate is formed by the same
// double expressions as one at a time (this file is compiled without
// contraction into fused multiply-adds, so vector and scalar code round
// alike) and the scalar std::log, so the numbers are the same bits.

#include "mirvo/noise.h"
#include "noise/noise_internal.h"

#include <algorithm>
#include <cmath>

namespace {

using mirvo::noise::GeneratorState;

GeneratorState &generator() {
    static GeneratorState instance;
    return instance;
}

double uniform(std::uint32_t word) {
    return static_cast<double>(word) / 4294967296.0;
}

// A candidate pair from two uniforms, and whether it is accepted.
struct Pair {
    double x, y, r2;
};
Pair pairOf(std::uint32_t first, std::uint32_t second) {
    const double x = 2.0 * uniform(first) - 1.0;
    const double y = 2.0 * uniform(second) - 1.0;
    return {x, y, x * x + y * y};
}
bool accepted(double r2) {
    return (r2 < 1.0) & (r2 != 0.0);
}
double scaleOf(double r2) {
    return std::sqrt(-2.0 * std::log(r2) / r2);
}

// The next deviate: the held spare, or the first of a new accepted pair,
// whose second is then held.
double nextDeviate(GeneratorState &g) {
    if (g.haveSpare) {
        g.haveSpare = false;
        return g.spare;
    }
    Pair p;
    do {
        const std::uint32_t first = g.engine();
        p = pairOf(first, g.engine());
    } while (!accepted(p.r2));
    const double scale = scaleOf(p.r2);
    g.spare = p.y * scale;
    g.haveSpare = true;
    return p.x * scale;
}

// Pairs tried at a time by the bulk routines: their uniforms and workings
// stay in the first-level cache.
constexpr std::size_t blockPairs = 256;

// Tries up to `wanted` pairs, never more, so the engine stops right after
// the last pair that is needed: a block of n tries accepts at most n. The
// accepted pairs land in x, y, r2 in order; returns how many.
std::size_t acceptedPairs(GeneratorState &g, std::size_t wanted, double *x, double *y, double *r2) {
    std::uint32_t words[2 * blockPairs];
    const std::size_t tries = std::min(wanted, blockPairs);
    g.engine.generate(words, 2 * tries);
    std::size_t kept = 0;
    for (std::size_t k = 0; k < tries; ++k) {
        const Pair p = pairOf(words[2 * k], words[2 * k + 1]);
        x[kept] = p.x;
        y[kept] = p.y;
        r2[kept] = p.r2;
        kept += accepted(p.r2);
    }
    return kept;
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
    if (count <= 0) return;
    GeneratorState &g = generator();
    if (g.haveSpare) {
        g.haveSpare = false;
        if (--count == 0) return;
    }
    // An odd count ends on the first deviate of a pair, whose second is
    // then held and must be formed.
    const bool endsHeld = count % 2 != 0;
    std::uint64_t pairsLeft = static_cast<std::uint64_t>(count / 2 + (endsHeld ? 1 : 0));
    std::uint32_t words[2 * blockPairs];
    while (pairsLeft > 0) {
        const std::size_t tries =
            static_cast<std::size_t>(std::min<std::uint64_t>(pairsLeft, blockPairs));
        g.engine.generate(words, 2 * tries);
        std::size_t kept = 0;
        for (std::size_t k = 0; k < tries; ++k)
            kept += accepted(pairOf(words[2 * k], words[2 * k + 1]).r2);
        pairsLeft -= kept;
        // Done only when every try was kept, the last one being the last pair.
        if (pairsLeft == 0 && endsHeld) {
            const Pair last = pairOf(words[2 * tries - 2], words[2 * tries - 1]);
            g.spare = last.y * scaleOf(last.r2);
            g.haveSpare = true;
        }
    }
}

void standardDeviates(double *z, std::size_t count) {
    GeneratorState &g = generator();
    std::size_t done = 0;
    if (count > 0 && g.haveSpare) {
        g.haveSpare = false;
        z[done++] = g.spare;
    }
    double x[blockPairs], y[blockPairs], r2[blockPairs], scale[blockPairs];
    while (done < count) {
        const std::size_t pairsLeft = (count - done + 1) / 2;
        const std::size_t kept = acceptedPairs(g, pairsLeft, x, y, r2);
        for (std::size_t j = 0; j < kept; ++j)
            scale[j] = std::log(r2[j]);
        for (std::size_t j = 0; j < kept; ++j)
            scale[j] = std::sqrt(-2.0 * scale[j] / r2[j]);
        // All kept pairs give both deviates but perhaps the very last,
        // whose second is held.
        const std::size_t whole = std::min(kept, (count - done) / 2);
        for (std::size_t j = 0; j < whole; ++j) {
            z[done + 2 * j] = x[j] * scale[j];
            z[done + 2 * j + 1] = y[j] * scale[j];
        }
        done += 2 * whole;
        if (whole < kept) {
            z[done++] = x[whole] * scale[whole];
            g.spare = y[whole] * scale[whole];
            g.haveSpare = true;
        }
    }
}

} // namespace mirvo::noise
