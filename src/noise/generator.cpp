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
// double expressions as one at a time, with the scalar std::log, so the
// numbers are the same bits: this file is compiled without contraction into
// fused multiply-adds, so that vector and scalar code round alike, and
// without errno from sqrt (its argument is never negative), so that square
// roots are taken in vectors too.

#include "mirvo/noise.h"
#include "noise/noise_internal.h"
#include "noise/vector_clones.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

using mirvo::noise::GeneratorState;

GeneratorState &generator() {
    static GeneratorState instance;
    return instance;
}

// A uniform word w mapped to [-1, 1): 2 (w / 2^32) - 1, which is exactly
// (w - 2^31) / 2^31 (every step is exact in double precision). Formed from
// the signed difference, which converts to double in vector code.
double centred(std::uint32_t word) {
    const auto difference = static_cast<std::int32_t>(word ^ 0x80000000u);
    return static_cast<double>(difference) * 0x1p-31;
}

// The one expression of a pair's squared radius, wherever it is formed.
double squaredRadius(double x, double y) {
    return x * x + y * y;
}

// A candidate pair from two uniform words.
struct Pair {
    double x, y, r2;
};
Pair pairOf(std::uint32_t first, std::uint32_t second) {
    const double x = centred(first);
    const double y = centred(second);
    return {x, y, squaredRadius(x, y)};
}
bool accepted(double r2) {
    // r2 >= 0, so r2 > 0 is r2 != 0.
    return (r2 < 1.0) & (r2 > 0.0);
}
double scaleOf(double r2, double logR2) {
    return std::sqrt(-2.0 * logR2 / r2);
}
double scaleOf(double r2) {
    return scaleOf(r2, std::log(r2));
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

// Pairs tried at a time by the bulk routines: their words and workings stay
// in the first-level cache.
constexpr std::size_t blockPairs = 256;

// The block loops, compiled for wide vectors too. None of them calls the
// logarithm, which stays the scalar library function.

// How many of `tries` pairs of words are accepted.
MIRVO_VECTOR_CLONES std::size_t acceptedCount(const std::uint32_t *words, std::size_t tries) {
    std::size_t kept = 0;
    for (std::size_t k = 0; k < tries; ++k)
        kept += accepted(pairOf(words[2 * k], words[2 * k + 1]).r2);
    return kept;
}

// The pairs of `tries` pairs of words, side by side in xy, and whether each
// is accepted.
MIRVO_VECTOR_CLONES void candidatePairs(const std::uint32_t *words, std::size_t tries, double *xy,
                                        unsigned char *keep) {
    for (std::size_t i = 0; i < 2 * tries; ++i)
        xy[i] = centred(words[i]);
    for (std::size_t k = 0; k < tries; ++k)
        keep[k] = accepted(squaredRadius(xy[2 * k], xy[2 * k + 1]));
}

// The squared radii of n pairs side by side in z.
MIRVO_VECTOR_CLONES void radii(const double *z, std::size_t n, double *r2) {
    for (std::size_t j = 0; j < n; ++j)
        r2[j] = squaredRadius(z[2 * j], z[2 * j + 1]);
}

// n pairs side by side in z scaled to deviates, from their squared radii and
// the radii's logarithms.
MIRVO_VECTOR_CLONES void scalePairs(double *z, std::size_t n, const double *r2,
                                    const double *logR2) {
    for (std::size_t j = 0; j < n; ++j) {
        const double scale = scaleOf(r2[j], logR2[j]);
        z[2 * j] *= scale;
        z[2 * j + 1] *= scale;
    }
}

// The accepted pairs among up to `wanted` tries, never more, so the engine
// stops right after the last pair that is needed: n tries accept at most n.
// They land side by side at the front of xy, in order; returns how many.
std::size_t acceptedPairs(GeneratorState &g, std::size_t wanted, double *xy) {
    std::uint32_t words[2 * blockPairs];
    unsigned char keep[blockPairs];
    const std::size_t tries = std::min(wanted, blockPairs);
    g.engine.generate(words, 2 * tries);
    candidatePairs(words, tries, xy, keep);
    std::size_t kept = 0;
    for (std::size_t k = 0; k < tries; ++k) {
        // Every pair is copied down over the rejected ones before it.
        double pair[2];
        std::memcpy(pair, xy + 2 * k, sizeof pair);
        std::memcpy(xy + 2 * kept, pair, sizeof pair);
        kept += keep[k];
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
        pairsLeft -= acceptedCount(words, tries);
        // Done only when every try was kept, the last one being the last pair.
        if (pairsLeft == 0 && endsHeld) {
            const Pair last = pairOf(words[2 * tries - 2], words[2 * tries - 1]);
            g.spare = last.y * scaleOf(last.r2);
            g.haveSpare = true;
        }
    }
}

UnscaledDeviates drawUnscaled(double *z, std::size_t count) {
    GeneratorState &g = generator();
    UnscaledDeviates drawn{0, 0};
    if (count > 0 && g.haveSpare) {
        g.haveSpare = false;
        z[0] = g.spare;
        drawn.first = 1;
    }
    std::size_t done = drawn.first;
    double xy[2 * blockPairs];
    while (done < count) {
        const std::size_t kept = acceptedPairs(g, (count - done + 1) / 2, xy);
        // Every kept pair fills two places but perhaps the very last, which
        // gives one deviate and holds the other.
        const std::size_t whole = std::min(kept, (count - done) / 2);
        std::memcpy(z + done, xy, 2 * whole * sizeof *xy);
        done += 2 * whole;
        if (whole < kept) {
            const double x = xy[2 * whole], y = xy[2 * whole + 1];
            const double scale = scaleOf(squaredRadius(x, y));
            z[done++] = x * scale;
            g.spare = y * scale;
            g.haveSpare = true;
        }
    }
    drawn.pairs = (count - drawn.first) / 2;
    return drawn;
}

void scaleDeviates(double *z, const UnscaledDeviates &drawn, std::size_t firstPair,
                   std::size_t lastPair) {
    double r2[blockPairs], logR2[blockPairs];
    double *pairs = z + drawn.first;
    // The radius of a pair is recomputed from it, the same bits as when it
    // was drawn.
    for (std::size_t p = firstPair; p < lastPair;) {
        const std::size_t n = std::min(blockPairs, lastPair - p);
        radii(pairs + 2 * p, n, r2);
        for (std::size_t j = 0; j < n; ++j)
            logR2[j] = std::log(r2[j]);
        scalePairs(pairs + 2 * p, n, r2, logR2);
        p += n;
    }
}

void standardDeviates(double *z, std::size_t count) {
    const UnscaledDeviates drawn = drawUnscaled(z, count);
    scaleDeviates(z, drawn, 0, drawn.pairs);
}

} // namespace mirvo::noise
