// Closure triplets: the triangles of a time group, found through two indexes,
// and the closures they give.

#include "conversion/triplets.h"
#include "common/constants.h"
#include "conversion/messages.h"
#include "mirvo/conversion.h"
#include "noise/noise_internal.h"

#include <cmath>
#include <cstdio>
#include <new>

namespace mirvo {

void TripletIndex::build(const UvRows &uv, int first, int last) {
    first_ = first;
    stations_.clear();
    byStation_.clear();
    byPair_.clear();
    if (last < first) return;
    const std::size_t n = static_cast<std::size_t>(last) - static_cast<std::size_t>(first) + 1;
    stations_.reserve(n);
    byStation_.reserve(2 * n);
    byPair_.reserve(n);
    for (std::size_t r = 0; r < n; ++r) {
        const float *row = uv.row(static_cast<long long>(first) + static_cast<long long>(r));
        const float fa = row[firstStationColumn];
        const float fb = row[secondStationColumn];
        const int a = stationNumber(fa);
        const int b = stationNumber(fb);
        const int index = static_cast<int>(r);
        stations_.push_back({a, b});
        byStation_.push_back({a, index});
        if (b != a) byStation_.push_back({b, index});
        // NaN equals nothing, so such a row never closes a pair. Adding +0
        // turns -0 into +0: the two compare equal and must share a key.
        if (!std::isnan(fa) && !std::isnan(fb)) {
            const float x = fa + 0.0f;
            const float y = fb + 0.0f;
            byPair_.push_back({std::min(x, y), std::max(x, y), index});
        }
    }
    std::sort(byStation_.begin(), byStation_.end());
    std::sort(byPair_.begin(), byPair_.end());
}

std::pair<const TripletIndex::PairKey *, const TripletIndex::PairKey *>
TripletIndex::closers(const Pair &pair, int j) const {
    const float x = static_cast<float>(pair.leftOverOfI);
    const float y = static_cast<float>(pair.leftOverOfJ);
    const float low = std::min(x, y);
    const float high = std::max(x, y);
    const PairKey *begin = byPair_.data();
    const PairKey *end = begin + byPair_.size();
    const PairKey *from = std::lower_bound(begin, end, PairKey{low, high, j + 1});
    const PairKey *to = std::lower_bound(from, end, PairKey{low, high, INT_MAX});
    return {from, to};
}

std::int64_t TripletIndex::countTriangles(int *reference) const {
    std::int64_t total = 0;
    const int n = static_cast<int>(stations_.size());
    for (int i = 0; i < n; ++i) {
        forEachCandidate(i, [&](int j, const Pair &pair) {
            const auto [from, to] = closers(pair, j);
            if (from == to) return;
            if (total == 0 && reference != nullptr) *reference = stations_[i].a;
            total += to - from;
        });
    }
    return total;
}

bool TripletIndex::findReference(int &reference) const {
    const int n = static_cast<int>(stations_.size());
    for (int i = 0; i < n; ++i) {
        bool found = false;
        forEachCandidate(i, [&](int j, const Pair &pair) {
            if (found) return;
            const auto [from, to] = closers(pair, j);
            found = from != to;
        });
        if (found) {
            reference = stations_[static_cast<std::size_t>(i)].a;
            return true;
        }
    }
    return false;
}

std::int64_t TripletIndex::countIndependent(int reference) const {
    std::int64_t total = 0;
    forEachReferencePair(reference,
                         [&](int, int, const PairKey *from, const PairKey *to, const Pair &) {
                             if (from != to) ++total;
                         });
    return total;
}

std::int64_t TripletIndex::countIndependentClosures(int reference) const {
    std::int64_t total = 0;
    forEachReferencePair(reference, [&](int, int, const PairKey *from, const PairKey *to,
                                        const Pair &) { total += to - from; });
    return total;
}

int clampToInt(std::int64_t count) {
    return count > INT_MAX ? INT_MAX : static_cast<int>(count);
}

Triangle triangleOf(const UvRows &uv, int i, int j, int k, const Pair &pair) {
    const float *rowI = uv.row(i);
    const float *rowJ = uv.row(j);
    const float *rowK = uv.row(k);
    const int t1 = stationNumber(rowI[firstStationColumn]);
    const int t2 = stationNumber(rowI[secondStationColumn]);
    const int t3 = pair.leftOverOfJ;
    // Row j's stations compare as integers, row k's in single precision,
    // as when the pair and its closing row were matched.
    const auto startsAt = [&](const float *row, int station) {
        return row == rowJ ? stationNumber(row[firstStationColumn]) == station
                           : row[firstStationColumn] == static_cast<float>(station);
    };
    const bool jIsSecond =
        pair.shared == PairCase::secondFirst || pair.shared == PairCase::secondSecond;
    const float *second = jIsSecond ? rowJ : rowK;
    const float *third = jIsSecond ? rowK : rowJ;
    return {
        t1, t2, t3, {rowI, false}, {second, startsAt(second, t3)}, {third, startsAt(third, t1)}};
}

namespace {

// The squared moduli of the three baselines' visibilities in channel c.
struct Norms {
    double a;
    double b;
    double d;
};

Norms normsOf(const Triangle &t, std::size_t c) {
    const double aRe = t.b1.re(c), aIm = t.b1.im(c);
    const double bRe = t.b2.re(c), bIm = t.b2.im(c);
    const double dRe = t.b3.re(c), dIm = t.b3.im(c);
    return {aRe * aRe + aIm * aIm, bRe * bRe + bIm * bIm, dRe * dRe + dIm * dIm};
}

// The error of a closure phase, radians, from its variance: the sum over
// the three baselines of (error / amplitude)^2. A phase is never less
// known than one spread over the whole circle, so the error stops at pi,
// which is also its value where an amplitude is 0 (an infinite or
// undefined variance).
double closurePhaseError(double variance) {
    const double error = std::sqrt(variance);
    return error <= pi ? error : pi;
}

// An angle, radians, brought into (-pi, pi].
double wrappedPhase(double phase) {
    const double wrapped = std::remainder(phase, 2 * pi);
    return wrapped <= -pi ? wrapped + 2 * pi : wrapped;
}

} // namespace

// The closure's stations, coordinates, flags and values without noise.
// Closures are independent of each other.
void closureValues(const Triangle &t, int nbWlen, Vis3TableEntry &entry) {
    const Baseline &b1 = t.b1, &b2 = t.b2, &b3 = t.b3;
    entry.stationIndex[0] = t.t1;
    entry.stationIndex[1] = t.t2;
    entry.stationIndex[2] = t.t3;
    entry.u1Coord = b1.u();
    entry.v1Coord = b1.v();
    entry.u2Coord = b2.u();
    entry.v2Coord = b2.v();

    for (std::size_t c = 0; c < static_cast<std::size_t>(nbWlen); ++c) {
        const double aRe = b1.re(c), aIm = b1.im(c);
        const double bRe = b2.re(c), bIm = b2.im(c);
        const double dRe = b3.re(c), dIm = b3.im(c);
        const double w1 = b1.weight(c), w2 = b2.weight(c), w3 = b3.weight(c);
        entry.flag[c] = (w1 < 0 || w2 < 0 || w3 < 0) ? 1 : 0;

        // T = (a b) d
        const double abRe = aRe * bRe - aIm * bIm;
        const double abIm = aRe * bIm + aIm * bRe;
        const double re = abRe * dRe - abIm * dIm;
        const double im = abRe * dIm + abIm * dRe;
        const double norm2 = re * re + im * im;
        const Norms n = normsOf(t, c);
        // Each weight is the error of both parts of its visibility; to first
        // order each part of the product then has this variance.
        const double variance = w1 * w1 * n.b * n.d + w2 * w2 * n.a * n.d + w3 * w3 * n.a * n.b;
        entry.vis3Amplitude[c] = std::sqrt(norm2);
        // A zero product has phase 0, whatever the signs its zeros carry.
        entry.vis3Phi[c] = (re == 0 && im == 0) ? 0.0 : std::atan2(im, re);
        entry.vis3AmplitudeError[c] = std::sqrt(variance);
        entry.vis3PhiError[c] = closurePhaseError(w1 * w1 / n.a + w2 * w2 / n.b + w3 * w3 / n.d);
    }
}

// The noise routine on every channel of a closure whose values are in
// place, channel after channel: the draws of one closure in channel order,
// or the deviates z[0 .. nbWlen - 1] when given.
void closureNoise(const Triangle &t, int nbWlen, Vis3TableEntry &entry, const double *z) {
    const noise::ClosureTerms terms = noise::closureTerms();
    for (std::size_t c = 0; c < static_cast<std::size_t>(nbWlen); ++c) {
        const Norms n = normsOf(t, c);
        const float amplitudes[3] = {static_cast<float>(std::sqrt(n.a)),
                                     static_cast<float>(std::sqrt(n.b)),
                                     static_cast<float>(std::sqrt(n.d))};
        float amplitude = static_cast<float>(entry.vis3Amplitude[c]);
        float phase = static_cast<float>(entry.vis3Phi[c]);
        float amplitudeError = 0.0f;
        float phaseError = 0.0f;
        if (z != nullptr)
            noise::closureNoise(amplitudes, amplitude, phase, amplitudeError, phaseError, terms,
                                z + c);
        else
            noise::closureNoise(amplitudes, amplitude, phase, amplitudeError, phaseError, terms);
        entry.vis3Amplitude[c] = amplitude;
        // The draw may carry the phase round the circle; it is written as
        // the same angle within (-pi, pi].
        entry.vis3Phi[c] = wrappedPhase(phase);
        entry.vis3AmplitudeError[c] = amplitudeError;
        entry.vis3PhiError[c] = phaseError;
    }
}

namespace {

// Fills one closure of rows i < j < k, its noise included.
void fillClosure(const UvRows &uv, int i, int j, int k, const Pair &pair, int nbWlen,
                 Vis3TableEntry &entry) {
    const Triangle t = triangleOf(uv, i, j, k, pair);
    closureValues(t, nbWlen, entry);
    if (do_noise != 0) closureNoise(t, nbWlen, entry);
}

} // namespace

// Fills one closure per closing row of every independent pair into the
// entries *written, *written + 1, ... and advances *written. The table holds
// exactly the closures counted; a duplicated baseline yields more, which are
// counted on (so that the caller sees the mismatch) but never written past
// the table's end.
void fillIndependentTriplets(const TripletIndex &index, const UvRows &uv, int nbWlen, int reference,
                             Vis3 *vis3, int &written) {
    const bool usable = vis3 != nullptr && vis3->thisPtr == vis3 && vis3->table != nullptr &&
                        vis3->nbFrames > 0 && vis3->nbClosures > 0;
    const std::int64_t capacity =
        usable ? static_cast<std::int64_t>(vis3->nbFrames) * vis3->nbClosures : 0;
    // Never more channels than the record's windows hold.
    const int channels = usable ? std::max(0, std::min(nbWlen, vis3->nbWlen)) : 0;
    index.forEachIndependentClosure(reference, [&](int i, int j, int k, const Pair &pair) {
        if (written >= 0 && written < capacity)
            fillClosure(uv, i, j, k, pair, channels, vis3->table[written]);
        if (written < INT_MAX) ++written;
    });
}

namespace {

bool validRange(const float *uvData, int rowLength, int first, int last) {
    return uvData != nullptr && rowLength >= leadingValues && first >= 0 && last >= first;
}

} // namespace
} // namespace mirvo

extern "C" MIRVO_API int uvtFindTriplets(const float *uvData, int rowLength, int first, int last,
                                         int *referenceStation) {
    if (!mirvo::validRange(uvData, rowLength, first, last)) return 0;
    try {
        mirvo::TripletIndex index;
        index.build({uvData, static_cast<std::size_t>(rowLength)}, first, last);
        return mirvo::clampToInt(index.countTriangles(referenceStation));
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, mirvo::tripletMemoryMessage, "uvtFindTriplets", first, last);
        return 0;
    }
}

extern "C" MIRVO_API int uvtFindIndependentTriplets(const float *uvData, int rowLength, int first,
                                                    int last) {
    if (!mirvo::validRange(uvData, rowLength, first, last)) return 0;
    try {
        mirvo::TripletIndex index;
        index.build({uvData, static_cast<std::size_t>(rowLength)}, first, last);
        int reference = 0;
        if (!index.findReference(reference)) return 0;
        return mirvo::clampToInt(index.countIndependent(reference));
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, mirvo::tripletMemoryMessage, "uvtFindIndependentTriplets", first,
                     last);
        return 0;
    }
}

extern "C" MIRVO_API void uvtFillIndependentTriplets(const float *uvData, int rowLength, int first,
                                                     int last, Vis3 *vis3, int *nbClosuresWritten) {
    if (nbClosuresWritten == nullptr) return;
    if (!mirvo::validRange(uvData, rowLength, first, last)) {
        std::fputs(mirvo::noTripletsMessage, stderr);
        return;
    }
    try {
        const mirvo::UvRows uv{uvData, static_cast<std::size_t>(rowLength)};
        mirvo::TripletIndex index;
        index.build(uv, first, last);
        int reference = 0;
        if (!index.findReference(reference)) {
            std::fputs(mirvo::noTripletsMessage, stderr);
            return;
        }
        mirvo::fillIndependentTriplets(index, uv, mirvo::channelCount(rowLength), reference, vis3,
                                       *nbClosuresWritten);
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, mirvo::tripletMemoryMessage, "uvtFillIndependentTriplets", first,
                     last);
    }
}
