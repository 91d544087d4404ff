// Conversion of a host's UV table into an OIFITS file.

#include "conversion/adf_format.h"
#include "conversion/adf_reader.h"
#include "conversion/messages.h"
#include "conversion/slicing.h"
#include "conversion/uv_rows.h"
#include "mirvo/arrays.h"
#include "mirvo/conversion.h"
#include "mirvo/diffvis.h"
#include "mirvo/noise.h"
#include "mirvo/writer.h"
#include "noise/noise_internal.h"
#include "oifits/streamed_save.h"
#include "parallel/in_parts.h"
#include "parallel/pool.h"
#include "print/printing.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

// ---------------------------------------------------------------------------
// Date conversion
// ---------------------------------------------------------------------------

namespace {
constexpr const char *isoDateFormat = "%4.4d-%2.2d-%2.2dT%2.2d:%2.2d:%07.4f";
constexpr double maxAbsMJD = 1.0e9;
} // namespace

extern "C" MIRVO_API void mirvoJDNL2YMD(int jdn, int *year, int *month, int *day) {
    // Fliegel and Van Flandern; every division truncates toward zero. The
    // intermediate products are formed in 64 bits: wherever the 32-bit
    // products fit, the results are the same, and near the ends of the int
    // range nothing overflows.
    long long l = static_cast<long long>(jdn) + 68569;
    const long long n = (4 * l) / 146097;
    l = l - (146097 * n + 3) / 4;
    const long long i = (4000 * (l + 1)) / 1461001;
    l = l - (1461 * i) / 4 + 31;
    const long long j = (80 * l) / 2447;
    *day = static_cast<int>(l - (2447 * j) / 80);
    l = j / 11;
    *month = static_cast<int>(j + 2 - 12 * l);
    *year = static_cast<int>(100 * (n - 49) + i + l);
    if (*year <= 0) *year -= 1; // there is no year 0
}

extern "C" MIRVO_API char *mirvoMJD2ISODate(double mjd) {
    // Shared by every call: the caller copies the text before the next one.
    static char isoDate[32];
    std::memset(isoDate, 0, sizeof isoDate);
    // A date that is not a number or lies beyond any calendar (its day
    // number would not fit an int) has no text: the buffer stays empty.
    if (!(mjd > -maxAbsMJD && mjd < maxAbsMJD)) return isoDate;
    const int d = static_cast<int>(mjd);
    const double h = (mjd - d) * 24;
    const int hours = static_cast<int>(h);
    const double m = (h - hours) * 60;
    const int minutes = static_cast<int>(m);
    // Seconds are not carried into the minutes: just below a full minute
    // they print as 60.0000.
    const double seconds = (m - minutes) * 60;
    int year = 0, month = 0, day = 0;
    // Julian day number of the civil day that begins at MJD d.
    mirvoJDNL2YMD(d + 2400001, &year, &month, &day);
    std::snprintf(isoDate, sizeof isoDate, isoDateFormat, year, month, day, hours, minutes,
                  seconds);
    return isoDate;
}

// ---------------------------------------------------------------------------
// Differential visibilities
// ---------------------------------------------------------------------------

namespace mirvo {
namespace diffvis {
namespace {

// 2 pi, to the digits the piston phase has always been formed with.
constexpr double twoPi = 6.283185307179586;
// pi / sqrt(3): the standard deviation of a phase spread evenly over
// [-pi, pi], beyond which the interspectrum carries no phase.
constexpr double abacusLimit = 1.8137993642342178;
constexpr double abacusHyperbolaStart = 1.74413;
constexpr double abacusLinearEnd = 0.1;
constexpr double abacusHyperbolaScale = 0.691;

void reportDiffVis(char *errMsg, const char *format, const char *location) {
    if (errMsg != nullptr) std::snprintf(errMsg, sizeof(ErrorMessage), format, location);
}

// Working storage owned for one call and given back through the matching
// release function of the array family.
template <class P, void (*Release)(P)> struct ReleaseWith {
    void operator()(P p) const { Release(p); }
};
template <class P, void (*Release)(P)>
using Owned = std::unique_ptr<std::remove_pointer_t<P>, ReleaseWith<P, Release>>;

using Complex3D = Owned<mirvoCOMPLEX ***, mirvoFree3DArrayComplex>;
using Double2D = Owned<double **, mirvoFree2DArrayDouble>;
using Wrapping2D = Owned<void **, mirvoFree2DArrayWrapping>;

struct Shape {
    int nbFrames;
    int nbBases;
    int nbWlen;
};

Complex3D allocateComplexTable(const Shape &shape, char *errMsg) {
    return Complex3D(mirvoAlloc3DArrayComplex(shape.nbWlen, shape.nbBases, shape.nbFrames, errMsg));
}

constexpr mirvoCOMPLEX blankComplex{BlankValue, BlankValue};

bool isBlank(double value) {
    return value == BlankValue;
}

// The whole correction of one entry [f][b]; `conjMean` is the working
// table's entry, which receives the conjugate of the mean phasor.
void correctEntry(const mirvoCOMPLEX *in, mirvoCOMPLEX *out, mirvoCOMPLEX *conjMean, int nbWlen,
                  const double *wlen, double piston) {
    if (isBlank(piston)) {
        for (int l = 0; l < nbWlen; ++l)
            out[l] = blankComplex;
        return;
    }
    for (int l = 0; l < nbWlen; ++l) {
        // The quotient first: 2 pi / lambda, then times the piston.
        const double phi = (twoPi / wlen[l]) * piston;
        // A zero phase (a zero piston, as the conversion gives) has cosine 1
        // and sine of its own sign, exactly: no need to compute them.
        const double c = phi == 0.0 ? 1.0 : std::cos(phi);
        const double s = phi == 0.0 ? phi : std::sin(phi);
        out[l] = {c * in[l].re + s * in[l].im, c * in[l].im - s * in[l].re};
        if (isBlank(in[l].re)) out[l] = blankComplex;
    }
    double sumRe = 0.0;
    double sumIm = 0.0;
    int n = 0;
    for (int l = 0; l < nbWlen; ++l) {
        if (isBlank(out[l].re)) continue;
        sumRe += out[l].re;
        sumIm += out[l].im;
        ++n;
    }
    // With every channel blank there is no mean; the output is then all
    // blank whatever the factor.
    const mirvoCOMPLEX mean = n > 0 ? mirvoCOMPLEX{sumRe / n, sumIm / n} : mirvoCOMPLEX{0.0, 0.0};
    for (int l = 0; l < nbWlen; ++l)
        conjMean[l] = {mean.re, -mean.im};
    for (int l = 0; l < nbWlen; ++l) {
        // conjMean holds (m.re, -m.im): out times conj(m).
        const double mRe = conjMean[l].re;
        const double mIm = -conjMean[l].im;
        out[l] = {mRe * out[l].re + mIm * out[l].im, mRe * out[l].im - mIm * out[l].re};
        if (isBlank(in[l].re)) out[l] = blankComplex;
    }
}

CompletionStatus correctAchromaticPiston(mirvoCOMPLEX ***in, mirvoCOMPLEX ***out,
                                         const Shape &shape, const double *wlen, double **opd,
                                         char *errMsg) {
    Complex3D conjMean = allocateComplexTable(shape, errMsg);
    if (!conjMean) return mirvoFAILURE;
    if (in == nullptr || out == nullptr || wlen == nullptr || opd == nullptr) {
        reportDiffVis(errMsg, msgPistonNoArray, locPistonNoArray);
        return mirvoFAILURE;
    }
    for (int f = 0; f < shape.nbFrames; ++f)
        for (int b = 0; b < shape.nbBases; ++b)
            correctEntry(in[f][b], out[f][b], conjMean.get()[f][b], shape.nbWlen, wlen, opd[f][b]);
    return mirvoSUCCESS;
}

double abacusErrPhi(double x) {
    if (x > abacusLimit) return BlankValue;
    if (x > abacusHyperbolaStart) return abacusHyperbolaScale / (abacusLimit - x);
    if (x < abacusLinearEnd) return x;
    // Reached by NaN too, which fails every test above. The powers and the
    // order of the sum are part of the curve: another order moves the last
    // bits.
    const double x2 = x * x;
    const double x3 = x2 * x;
    const double x6 = x3 * x3;
    const double x7 = x6 * x;
    const double x5 = x3 * x2;
    const double x4 = x2 * x2;
    const double p = -17.1901043936273 * x6 + 2.7191808010909 * x7 + 45.0654103760899 * x5 -
                     63.4441678243197 * x4 + 52.3098941426378 * x3 - 25.8090699917488 * x2 +
                     7.84352873962491 * x - 1.57308595820081;
    return std::pow(10.0, p);
}

// A row view of the entry table: row f points at frame f's first entry.
struct RowView {
    void **rows;
    VisTableEntry &operator()(int f, int b) const {
        return static_cast<VisTableEntry *>(rows[f])[b];
    }
};

// Every entry must carry the arrays the synthesis reads and writes.
bool windowsPresent(const RowView &rows, const Shape &shape) {
    for (int f = 0; f < shape.nbFrames; ++f)
        for (int b = 0; b < shape.nbBases; ++b) {
            const VisTableEntry &e = rows(f, b);
            if (!e.vis || !e.sigma2Vis || !e.flag || !e.diffVisAmp || !e.diffVisAmpErr ||
                !e.diffVisPhi || !e.diffVisPhiErr)
                return false;
        }
    return true;
}

// Writes the four differential outputs of channel l as blank: nothing to
// measure there.
void blankOutputs(VisTableEntry &entry, int l) {
    entry.diffVisAmp[l] = BlankValue;
    entry.diffVisAmpErr[l] = BlankValue;
    entry.diffVisPhi[l] = BlankValue;
    entry.diffVisPhiErr[l] = BlankValue;
}

// Working rows of one entry, nbWlen elements each: the visibilities and
// their variance pairs with flagged channels blank (V, S), the corrected
// visibilities (N) and the correction's conjugate mean, the references and
// their variances (R, E), the interspectrum and its variance pair (W, Q).
struct EntryRows {
    mirvoCOMPLEX *V;
    mirvoCOMPLEX *S;
    mirvoCOMPLEX *N;
    mirvoCOMPLEX *conjMean;
    mirvoCOMPLEX *R;
    mirvoCOMPLEX *E;
    mirvoCOMPLEX *W;
    mirvoCOMPLEX *Q;
};

// The differential visibilities of one entry, read from `in` and written to
// `out` (the same entry in the library's uses). Every entry is independent
// of the others.
void synthesizeEntry(const VisTableEntry &in, VisTableEntry &out, int nbWlen, const double *wlen,
                     double piston, const EntryRows &w) {
    mirvoCOMPLEX *const V = w.V;
    mirvoCOMPLEX *const S = w.S;
    mirvoCOMPLEX *const N = w.N;
    mirvoCOMPLEX *const R = w.R;
    mirvoCOMPLEX *const E = w.E;
    mirvoCOMPLEX *const W = w.W;
    mirvoCOMPLEX *const Q = w.Q;

    // Copy, with flagged channels blank in both parts.
    for (int l = 0; l < nbWlen; ++l) {
        const bool flagged = in.flag[l] != 0;
        V[l] = flagged ? blankComplex : in.vis[l];
        S[l] = flagged ? blankComplex : in.sigma2Vis[l];
    }

    correctEntry(V, N, w.conjMean, nbWlen, wlen, piston);

    // Reference of every channel: the mean of the entry's other valid
    // channels, and the sum of their variance pairs over n - 1. A channel
    // with no reference (itself invalid, or fewer than two valid channels in
    // its entry) gets a blank one.
    int n = 0;
    mirvoCOMPLEX sumN{0.0, 0.0};
    mirvoCOMPLEX sumS{0.0, 0.0};
    for (int l = 0; l < nbWlen; ++l) {
        if (isBlank(V[l].re)) continue;
        sumN.re += N[l].re;
        sumN.im += N[l].im;
        sumS.re += S[l].re;
        sumS.im += S[l].im;
        ++n;
    }
    const double others = static_cast<double>(n - 1);
    for (int l = 0; l < nbWlen; ++l) {
        if (n < 2 || isBlank(V[l].re)) {
            R[l] = blankComplex;
            E[l] = blankComplex;
            continue;
        }
        R[l] = {(sumN.re - N[l].re) / others, (sumN.im - N[l].im) / others};
        E[l] = {(sumS.re - S[l].re) / others, (sumS.im - S[l].im) / others};
    }

    // A channel is measured when it has a reference and that reference is
    // not zero (the ratio below divides by its squared modulus).
    auto measured = [&](int l) {
        const mirvoCOMPLEX &r = R[l];
        return !isBlank(r.re) && r.re * r.re + r.im * r.im != 0.0;
    };

    // Interspectrum N conj(R), its variance pair, the differential phase and
    // its error. The variances use the visibility before the correction.
    for (int l = 0; l < nbWlen; ++l) {
        if (!measured(l)) {
            W[l] = blankComplex;
            Q[l] = blankComplex;
            continue;
        }
        const mirvoCOMPLEX &v = V[l];
        const mirvoCOMPLEX &s = S[l];
        const mirvoCOMPLEX &nop = N[l];
        const mirvoCOMPLEX &r = R[l];
        const mirvoCOMPLEX &e = E[l];
        W[l] = {nop.re * r.re + nop.im * r.im, nop.im * r.re - nop.re * r.im};
        Q[l] = {v.re * v.re * e.re + r.re * r.re * s.re + r.im * r.im * s.im + v.im * v.im * e.im,
                v.re * v.re * e.im + r.re * r.re * s.im + r.im * r.im * s.re + v.im * v.im * e.re};
        out.diffVisPhi[l] = std::atan2(W[l].im, W[l].re);
        out.diffVisPhiErr[l] = abacusErrPhi(std::sqrt(Q[l].re + Q[l].im));
    }

    // The ratio N / R replaces the interspectrum.
    for (int l = 0; l < nbWlen; ++l) {
        if (!measured(l)) continue;
        const mirvoCOMPLEX &nop = N[l];
        const mirvoCOMPLEX &r = R[l];
        const double mod2 = r.re * r.re + r.im * r.im;
        W[l] = {nop.re * r.re / mod2 + nop.im * r.im / mod2,
                r.re * nop.im / mod2 - r.im * nop.re / mod2};
    }

    // Differential amplitude: the ratio turned back by the differential
    // phase, real part, that is |N| / |R| up to rounding.
    for (int l = 0; l < nbWlen; ++l) {
        if (!measured(l)) {
            blankOutputs(out, l);
            continue;
        }
        const double phi = out.diffVisPhi[l];
        out.diffVisAmp[l] = std::cos(phi) * W[l].re + std::sin(phi) * W[l].im;
        out.diffVisAmpErr[l] = std::sqrt(Q[l].re + Q[l].im);
    }
}

// The differential visibilities of the entries table[0 .. count - 1], with
// no piston, in `parts` parts computed at the same time. Entries are
// independent, so the results do not depend on the parts.
void synthesizeEntries(VisTableEntry *table, int count, int nbWlen, const double *wlen, int parts) {
    inParts(count, parts, [=](int first, int last) {
        std::vector<mirvoCOMPLEX> work(static_cast<std::size_t>(nbWlen) * 8);
        mirvoCOMPLEX *w = work.data();
        const EntryRows rows{w,
                             w + nbWlen,
                             w + 2 * nbWlen,
                             w + 3 * nbWlen,
                             w + 4 * nbWlen,
                             w + 5 * nbWlen,
                             w + 6 * nbWlen,
                             w + 7 * nbWlen};
        for (int e = first; e < last; ++e)
            synthesizeEntry(table[e], table[e], nbWlen, wlen, 0.0, rows);
    });
}

CompletionStatus fakeDiffVis(Vis &vis, const Wavelength &wave, char *errMsg) {
    const Shape shape{vis.nbFrames, vis.nbBases, vis.nbWlen};

    // The order of allocation fixes which message a failure leaves. A zero
    // count fails at the first one, whose message replaces the allocator's.
    Complex3D cNop, w1, w1Err, cpxVis, cpxVisErr, cRef, cRefErr;
    struct TableToAllocate {
        Complex3D &table;
        const char *message;
        const char *location;
    };
    const TableToAllocate complexTables[] = {
        {cNop, msgCNopTable, locCNopTable},
        {w1, msgW1, locW1},
        {w1Err, msgW1, locW1Err},
        {cpxVis, msgCpxVisTable, locCpxVisTable},
        {cpxVisErr, msgCpxVisTableErr, locCpxVisTableErr},
        {cRef, msgCRefTable, locCRefTable},
        {cRefErr, msgCRefTableErr, locCRefTableErr},
    };
    for (const TableToAllocate &t : complexTables) {
        t.table = allocateComplexTable(shape, errMsg);
        if (!t.table) {
            reportDiffVis(errMsg, t.message, t.location);
            return mirvoFAILURE;
        }
    }
    Double2D opd(mirvoAlloc2DArrayDouble(shape.nbBases, shape.nbFrames, errMsg));
    if (!opd) {
        reportDiffVis(errMsg, msgOpd, locOpd);
        return mirvoFAILURE;
    }
    std::unique_ptr<double[]> wlen(new (std::nothrow) double[shape.nbWlen]());
    if (!wlen) {
        reportDiffVis(errMsg, msgWlen, locWlen);
        return mirvoFAILURE;
    }
    // Row views [frame][baseline] of the entry table; a failed wrapping's
    // own message stands.
    constexpr int entrySize = static_cast<int>(sizeof(VisTableEntry));
    Wrapping2D inView(
        mirvoWrap2DArray(vis.table, shape.nbBases, shape.nbFrames, entrySize, errMsg));
    if (!inView) return mirvoFAILURE;
    Wrapping2D outView(
        mirvoWrap2DArray(vis.table, shape.nbBases, shape.nbFrames, entrySize, errMsg));
    if (!outView) return mirvoFAILURE;
    const RowView inRows{inView.get()};
    const RowView outRows{outView.get()};

    if (!windowsPresent(inRows, shape)) {
        reportDiffVis(errMsg, msgVisWindow, locVisWindow);
        return mirvoFAILURE;
    }
    if (wave.wlen == nullptr || wave.nbWlen < shape.nbWlen) {
        reportDiffVis(errMsg, msgWaveTooShort, locWaveTooShort);
        return mirvoFAILURE;
    }

    const int nbFrames = shape.nbFrames, nbBases = shape.nbBases, nbWlen = shape.nbWlen;
    // The achromatic piston handed to the correction: none.
    for (int f = 0; f < nbFrames; ++f)
        for (int b = 0; b < nbBases; ++b)
            opd.get()[f][b] = 0.0;
    for (int l = 0; l < nbWlen; ++l)
        wlen[l] = static_cast<double>(wave.wlen[l]);
    // The correction's own working table comes last.
    Complex3D conjMean = allocateComplexTable(shape, errMsg);
    if (!conjMean) return mirvoFAILURE;

    for (int f = 0; f < nbFrames; ++f)
        for (int b = 0; b < nbBases; ++b) {
            const EntryRows rows{cpxVis.get()[f][b],   cpxVisErr.get()[f][b], cNop.get()[f][b],
                                 conjMean.get()[f][b], cRef.get()[f][b],      cRefErr.get()[f][b],
                                 w1.get()[f][b],       w1Err.get()[f][b]};
            synthesizeEntry(inRows(f, b), outRows(f, b), nbWlen, wlen.get(), opd.get()[f][b], rows);
        }
    return mirvoSUCCESS;
}

} // namespace
} // namespace diffvis
} // namespace mirvo

extern "C" MIRVO_API CompletionStatus mirvoFakeZircaDiffVis(Vis *vis, Wavelength *wave,
                                                            ErrorMessage errMsg) {
    if (vis == nullptr || wave == nullptr) {
        mirvo::diffvis::reportDiffVis(errMsg, mirvo::diffvis::msgNoDiffVisRecord,
                                      mirvo::diffvis::locDiffVisNoRecord);
        return mirvoFAILURE;
    }
    return mirvo::diffvis::fakeDiffVis(*vis, *wave, errMsg);
}

extern "C" MIRVO_API double mirvoAbacusErrPhi(double sigma) {
    return mirvo::diffvis::abacusErrPhi(sigma);
}

extern "C" MIRVO_API CompletionStatus mirvoCorrect3DVisTableFromAchromaticPiston(
    mirvoCOMPLEX ***cpxVisTable, mirvoCOMPLEX ***cNopTable, int nbFrames, int nbBases, int nbWlen,
    const double *wlen, double **opd, ErrorMessage errMsg) {
    return mirvo::diffvis::correctAchromaticPiston(cpxVisTable, cNopTable,
                                                   {nbFrames, nbBases, nbWlen}, wlen, opd, errMsg);
}

// ---------------------------------------------------------------------------
// Conversion driver
// ---------------------------------------------------------------------------

// Zero at load; set by a conversion that names an instrument, cleared only by
// the host.
extern "C" {
MIRVO_API int do_noise = 0;
}

namespace mirvo {
namespace {

// Which stations two rows i < j share, decided by the first of four tests
// that holds, and the two stations left over (one of row i, one of row j).
enum class PairCase { none, firstFirst, firstSecond, secondFirst, secondSecond };

struct Pair {
    PairCase shared = PairCase::none;
    int leftOverOfI = 0;
    int leftOverOfJ = 0;
};

Pair pairRule(int ai, int bi, int aj, int bj) {
    if (ai == aj) return {PairCase::firstFirst, bi, bj};
    if (ai == bj) return {PairCase::firstSecond, bi, aj};
    if (bi == aj) return {PairCase::secondFirst, ai, bj};
    if (bi == bj) return {PairCase::secondSecond, ai, aj};
    return {};
}

// The triangles of one time group, found through two indexes instead of a
// walk over all row triples: rows by station (the candidates j of a row i)
// and rows by the unordered pair of their station values (the rows k that
// close a pair). Every result equals that of the triple walk "for i, for
// j > i, for k > j", in the same order: candidates j come out in increasing
// row order, and the closers of a pair too.
class TripletIndex {
  public:
    // Throws std::bad_alloc when the index cannot be held.
    void build(const UvRows &uv, int first, int last);

    // Number of (i, j, k) where rows i and j share a station and row k
    // closes the pair; *reference receives A_i of the first one, and is left
    // alone when there is none.
    std::int64_t countTriangles(int *reference) const;

    // The same reference station without the count: the walk stops at the
    // first triangle. False when there is none.
    bool findReference(int &reference) const;

    // Number of pairs (i, j) whose row i holds the reference station and that
    // at least one later row closes.
    std::int64_t countIndependent(int reference) const;

    // Number of closures forEachIndependentClosure visits: every closing
    // row of every pair countIndependent counts.
    std::int64_t countIndependentClosures(int reference) const;

    // visit(i, j, k, pair) for every closing row k of every pair counted by
    // countIndependent, rows as absolute table indexes.
    template <class Visit> void forEachIndependentClosure(int reference, Visit &&visit) const;

  private:
    struct Stations {
        int a;
        int b;
    };
    struct StationKey {
        int station;
        int row;
        bool operator<(const StationKey &o) const {
            return station != o.station ? station < o.station : row < o.row;
        }
    };
    // A third row is matched in single precision: its own station values
    // against the pair's integer stations converted to float.
    struct PairKey {
        float low;
        float high;
        int row;
        bool operator<(const PairKey &o) const {
            if (low != o.low) return low < o.low;
            if (high != o.high) return high < o.high;
            return row < o.row;
        }
    };

    template <class Visit> void forEachCandidate(int i, Visit &&visit) const;
    std::pair<const PairKey *, const PairKey *> closers(const Pair &pair, int j) const;

    int first_ = 0;
    std::vector<Stations> stations_;    // by row of the group
    std::vector<StationKey> byStation_; // a row once under each of its stations
    std::vector<PairKey> byPair_;       // rows whose station values are numbers
};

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

template <class Visit> void TripletIndex::forEachCandidate(int i, Visit &&visit) const {
    const Stations si = stations_[static_cast<std::size_t>(i)];
    const auto rowsAfter = [&](int station) {
        const auto begin =
            std::lower_bound(byStation_.begin(), byStation_.end(), StationKey{station, i + 1});
        const auto end = std::lower_bound(begin, byStation_.end(), StationKey{station, INT_MAX});
        return std::make_pair(begin, end);
    };
    auto [p, pEnd] = rowsAfter(si.a);
    auto [q, qEnd] = si.b != si.a ? rowsAfter(si.b) : std::make_pair(pEnd, pEnd);
    // Merge both row lists in row order; a row holding both stations of row
    // i appears in both and is one candidate.
    while (p != pEnd || q != qEnd) {
        int j;
        if (q == qEnd || (p != pEnd && p->row < q->row)) {
            j = (p++)->row;
        } else if (p == pEnd || q->row < p->row) {
            j = (q++)->row;
        } else {
            j = p->row;
            ++p;
            ++q;
        }
        const Stations sj = stations_[static_cast<std::size_t>(j)];
        visit(j, pairRule(si.a, si.b, sj.a, sj.b));
    }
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
    const int n = static_cast<int>(stations_.size());
    for (int i = 0; i < n; ++i) {
        const Stations si = stations_[static_cast<std::size_t>(i)];
        if (si.a != reference && si.b != reference) continue;
        forEachCandidate(i, [&](int j, const Pair &pair) {
            const auto [from, to] = closers(pair, j);
            if (from != to) ++total;
        });
    }
    return total;
}

std::int64_t TripletIndex::countIndependentClosures(int reference) const {
    std::int64_t total = 0;
    const int n = static_cast<int>(stations_.size());
    for (int i = 0; i < n; ++i) {
        const Stations si = stations_[static_cast<std::size_t>(i)];
        if (si.a != reference && si.b != reference) continue;
        forEachCandidate(i, [&](int j, const Pair &pair) {
            const auto [from, to] = closers(pair, j);
            total += to - from;
        });
    }
    return total;
}

template <class Visit>
void TripletIndex::forEachIndependentClosure(int reference, Visit &&visit) const {
    const int n = static_cast<int>(stations_.size());
    for (int i = 0; i < n; ++i) {
        const Stations si = stations_[static_cast<std::size_t>(i)];
        if (si.a != reference && si.b != reference) continue;
        forEachCandidate(i, [&](int j, const Pair &pair) {
            const auto [from, to] = closers(pair, j);
            for (const PairKey *k = from; k != to; ++k)
                visit(first_ + i, first_ + j, first_ + k->row, pair);
        });
    }
}

int clampToInt(std::int64_t count) {
    return count > INT_MAX ? INT_MAX : static_cast<int>(count);
}

// A baseline of a triangle: a row, taken as it stands or reversed (B->A,
// with conj(V) and -u, -v).
struct Baseline {
    const float *row;
    bool reversed;
    double u() const { return reversed ? -double(row[uColumn]) : double(row[uColumn]); }
    double v() const { return reversed ? -double(row[vColumn]) : double(row[vColumn]); }
    double re(std::size_t c) const { return row[firstChannelColumn + valuesPerChannel * c]; }
    double im(std::size_t c) const {
        const double value = row[firstChannelColumn + valuesPerChannel * c + 1];
        return reversed ? -value : value;
    }
    double weight(std::size_t c) const {
        return row[firstChannelColumn + valuesPerChannel * c + 2];
    }
};

// The triangle of rows i < j < k; `pair` is the pair rule of rows i and j.
// T1 = A_i, T2 = B_i, T3 = the left-over station of row j. Baseline 1
// (T1->T2) is row i as it stands. Baseline 2 (T2->T3) is row j when i and j
// share B_i, else row k; baseline 3 (T3->T1) is the other one. A row whose
// first station is the end of its baseline is reversed.
struct Triangle {
    int t1;
    int t2;
    int t3;
    Baseline b1;
    Baseline b2;
    Baseline b3;
};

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
        // Each weight is used as the variance of both parts of its
        // visibility.
        const double variance = w1 * w1 * n.b * n.d + w2 * w2 * n.a * n.d + w3 * w3 * n.a * n.b;
        entry.vis3Amplitude[c] = std::sqrt(norm2);
        // A zero product has phase 0, whatever the signs its zeros carry.
        entry.vis3Phi[c] = (re == 0 && im == 0) ? 0.0 : std::atan2(im, re);
        // The amplitude error is the variance itself, not its square root;
        // a zero product gives NaN errors, which are kept.
        entry.vis3AmplitudeError[c] = (re * re * variance + im * im * variance) / norm2;
        entry.vis3PhiError[c] =
            std::sqrt((variance * im * im + variance * re * re) / (norm2 * norm2));
    }
}

// The noise routine on every channel of a closure whose values are in
// place, channel after channel: the draws of one closure in channel order,
// or the deviates z[0 .. nbWlen - 1] when given.
void closureNoise(const Triangle &t, int nbWlen, Vis3TableEntry &entry, const double *z = nullptr) {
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
        entry.vis3Phi[c] = phase;
        entry.vis3AmplitudeError[c] = amplitudeError;
        entry.vis3PhiError[c] = phaseError;
    }
}

// Fills one closure of rows i < j < k, its noise included.
void fillClosure(const UvRows &uv, int i, int j, int k, const Pair &pair, int nbWlen,
                 Vis3TableEntry &entry) {
    const Triangle t = triangleOf(uv, i, j, k, pair);
    closureValues(t, nbWlen, entry);
    if (do_noise != 0) closureNoise(t, nbWlen, entry);
}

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

namespace mirvo {
namespace {

constexpr const char *geocentricFrame = "GEOCENTRIC";
constexpr const char *noInstrument = "NONE";
constexpr double pi = 3.141592653589793;
constexpr double secondsPerDay = 86400.0;
// Speed of light in nanometres per second: hertz to nanometres.
constexpr double lightSpeedNm = 2.99792458e17;
constexpr double frgContrastSnr = 1000.0;

// Text fields get at most n characters of the host's text, the rest of the
// field zeroed; a text that fills the field is not NUL-terminated (the
// writer bounds every field by its size). Conversion.LongNamesAreCutToTheirFields
// pins the lengths.
template <std::size_t N> void copyText(char (&field)[N], const char *text, std::size_t n) {
    const std::size_t limit = std::min(n, N);
    std::size_t i = 0;
    for (; i < limit && text[i] != '\0'; ++i)
        field[i] = text[i];
    for (; i < limit; ++i)
        field[i] = '\0';
}

void refuse(const char *entry, const char *reason) {
    std::fprintf(stderr, refusedMessage, entry, reason);
}

struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

enum class Outcome { ok, outOfMemory };

void warnUnreadableAdf(const char *adfPath, int error) {
    std::fprintf(stderr, adfWarningMessage, adfPath);
    std::fprintf(stderr, "%s: %s\n", adfErrorPrefix, std::strerror(error));
}

// One station per piece of the file (adf_format.h). A missing or unreadable
// file is warned about and leaves the array not allocated.
Outcome readArrayDescription(const char *adfPath, const char *arrayName, const double *centre,
                             OiArray &array) {
    File file(std::fopen(adfPath, "r"));
    if (!file) {
        warnUnreadableAdf(adfPath, errno);
        return Outcome::ok;
    }
    if (mirvo::informationalPrinting()) std::fprintf(stderr, openingAdfMessage, adfPath);
    adf::PieceReader<adf::FileSource> reader(adf::FileSource{file.get()});
    std::int64_t nbPieces = 0;
    while (reader.next() > 0)
        if (++nbPieces > INT_MAX) return Outcome::outOfMemory;
    if (std::ferror(file.get()) || std::fseek(file.get(), 0, SEEK_SET) != 0) {
        warnUnreadableAdf(adfPath, errno);
        return Outcome::ok;
    }
    const int nbStations = static_cast<int>(nbPieces);
    if (mirvoAllocateOiArray(&array, nbStations) != mirvoSUCCESS) return Outcome::outOfMemory;
    copyText(array.arrayName, arrayName, 16);
    copyText(array.coordinateFrame, geocentricFrame, sizeof array.coordinateFrame);
    std::copy(centre, centre + 3, array.arrayCenterCoordinates);
    // Should the file shrink between the passes, the stations not read stay
    // zero; should it grow, the extra pieces are ignored.
    for (int s = 0; s < nbStations; ++s) {
        OiArrayElement &station = array.element[s];
        station.stationIndex = s + 1;
        const std::size_t n = reader.next();
        if (n == 0) continue;
        const adf::StationFields fields = adf::stationFields(reader.data(), n);
        std::memcpy(station.stationName, fields.name.data(), fields.name.size());
        std::copy(fields.xyz.begin(), fields.xyz.end(), station.staXYZ);
    }
    return Outcome::ok;
}

} // namespace

bool readArrayDescriptionFile(const char *adfPath, const char *arrayName, const double *centre,
                              OiArray &array) {
    return readArrayDescription(adfPath, arrayName, centre, array) == Outcome::ok;
}

namespace {

// Channel i (from 0) lies at x = ((i + 1) - refChannel) x increment +
// refValue: hertz on a frequency axis, micrometres on a wavelength axis.
// The record holds nanometres.
void fillWavelengths(Wavelength &wave, bool axisIsFrequency, double refChannel, double refValue,
                     double increment) {
    for (int i = 0; i < wave.nbWlen; ++i) {
        const double x = ((i + 1) - refChannel) * increment + refValue;
        if (axisIsFrequency) {
            wave.wlen[i] = static_cast<float>(x == 0 ? 0.0 : lightSpeedNm / x);
            // dlambda = -c dnu / nu^2, taken at the reference channel for
            // every channel.
            wave.bandwidth[i] = static_cast<float>(
                refValue == 0 ? 0.0 : -lightSpeedNm * increment / (refValue * refValue));
        } else {
            wave.wlen[i] = static_cast<float>(x * 1000);
            wave.bandwidth[i] = static_cast<float>(1000 * increment);
        }
    }
}

// N telescopes give N (N - 1) / 2 simultaneous baselines; the count is
// solved from the largest group. 8B + 1 is rounded to single precision
// before the root, so that counts of very large groups stay those of files
// already written; Conversion.TelescopeCountFollowsTheLargestTimeGroup pins
// the counts.
int telescopeCount(const std::vector<TimeGroup> &groups) {
    int largest = 0;
    for (const TimeGroup &group : groups)
        largest = std::max(largest, group.size());
    if (largest <= 0) return 1;
    const float discriminant = static_cast<float>(8 * static_cast<std::int64_t>(largest) + 1);
    return static_cast<int>((std::sqrt(static_cast<double>(discriminant)) + 1) * 0.5);
}

// An error of 0 or below means "unknown" to the host and is taken as 1;
// a NaN is kept.
double weightAsError(float weight) {
    return weight <= 0 ? 1.0 : static_cast<double>(weight);
}

// Seconds since 0 h of the first row's day, and the MJD of a row.
struct RowTime {
    double time;
    double mjd;
};

struct ConversionArguments {
    const float *uvData;
    int rowLength;
    int nbRows;
    const char *arrayName;
    const double *arrayCenterCoordinates;
    double raRadians;
    double decRadians;
    float equinox;
    const char *targetName;
    const char *insName;
    bool axisIsFrequency;
    double refChannel;
    double refValue;
    double channelIncrement;
    float expTime;
    const char *adfPath;
    const char *oifitsPath;
};

// The driver keeps one record of each kind for the whole process; every
// conversion releases them before it returns.
struct DriverRecords {
    OiArray array;
    OiTarget target;
    Wavelength wave;
    Vis vis;
    Vis2 vis2;
    Vis3 vis3;
    Piston pst;
    Photometry phot;
    ErrorMessage errMsg;
};

DriverRecords &driverRecords() {
    static DriverRecords records{};
    return records;
}

// Releases every record, in the order the library has always used, on every
// way out of a conversion (an unallocated record is left as it is).
class ReleaseAll {
  public:
    explicit ReleaseAll(DriverRecords &records) : records_(records) {}
    ReleaseAll(const ReleaseAll &) = delete;
    ReleaseAll &operator=(const ReleaseAll &) = delete;
    ~ReleaseAll() {
        mirvoReleaseVis(&records_.vis);
        mirvoReleaseVis2(&records_.vis2);
        mirvoReleaseVis3(&records_.vis3);
        mirvoReleaseOiArray(&records_.array);
        mirvoReleaseWavelength(&records_.wave);
        mirvoReleasePiston(&records_.pst);
        mirvoReleasePhotometry(&records_.phot);
        mirvoReleaseOiTarget(&records_.target);
    }

  private:
    DriverRecords &records_;
};

CompletionStatus outOfMemory(const char *what) {
    std::string reason = std::string("memory exhausted allocating ") + what;
    refuse(conversionEntry, reason.c_str());
    return mirvoFAILURE;
}

// The time of row r, formed as the squared visibilities have always formed
// it; the complex visibilities and the closures take the same values.
RowTime rowTime(const UvRows &uv, long long r, double firstDate) {
    const float *row = uv.row(r);
    const double date = row[dateColumn];
    const double timeOfDay = row[timeColumn];
    return {timeOfDay + (date - firstDate) * secondsPerDay, timeOfDay / secondsPerDay + date};
}

// Fills entries[0 .. count - 1] from rows first .. first + count - 1,
// drawing the noise of each channel in row order, or taking its deviate
// from z (one per channel, row after row) when given.
void fillVis2(const ConversionArguments &args, const UvRows &uv, int nbWlen, int first, int count,
              Vis2TableEntry *entries, const double *z = nullptr) {
    const double firstDate = uv.row(0)[dateColumn];
    for (int k = 0; k < count; ++k) {
        const int r = first + k;
        const float *row = uv.row(r);
        Vis2TableEntry &entry = entries[k];
        const RowTime t = rowTime(uv, r, firstDate);
        entry.targetId = 1;
        entry.dateObsMJD = t.mjd;
        entry.time = t.time;
        entry.expTime = args.expTime;
        entry.uCoord = row[uColumn];
        entry.vCoord = row[vColumn];
        entry.stationIndex[0] = stationNumber(row[firstStationColumn]);
        entry.stationIndex[1] = stationNumber(row[secondStationColumn]);
        const noise::SquaredVisibilityTerms terms =
            do_noise != 0 ? noise::squaredVisibilityTerms() : noise::SquaredVisibilityTerms{};
        for (int c = 0; c < nbWlen; ++c) {
            const float *channel = row + firstChannelColumn + valuesPerChannel * c;
            const double re = channel[0];
            const double im = channel[1];
            entry.vis2[c] = re * re + im * im;
            entry.vis2Error[c] = weightAsError(channel[2]);
            if (do_noise != 0) {
                float value = static_cast<float>(entry.vis2[c]);
                float error = static_cast<float>(entry.vis2Error[c]);
                if (z != nullptr)
                    noise::squaredVisibilityNoise(value, error, terms,
                                                  z + static_cast<std::size_t>(k) * nbWlen + c);
                else
                    noise::squaredVisibilityNoise(value, error, terms);
                entry.vis2[c] = value;
                entry.vis2Error[c] = error;
            }
        }
    }
}

// Like fillVis2 for the complex visibilities, which come from the UV table
// itself, not from the (possibly noisy) squared visibilities; z holds three
// deviates per channel.
void fillVis(const ConversionArguments &args, const UvRows &uv, int nbWlen, int first, int count,
             VisTableEntry *entries, const double *z = nullptr) {
    const double firstDate = uv.row(0)[dateColumn];
    for (int k = 0; k < count; ++k) {
        const int r = first + k;
        const float *row = uv.row(r);
        VisTableEntry &entry = entries[k];
        const RowTime t = rowTime(uv, r, firstDate);
        entry.targetId = 1;
        entry.time = t.time;
        entry.dateObsMJD = t.mjd;
        entry.expTime = args.expTime;
        entry.uCoord = row[uColumn];
        entry.vCoord = row[vColumn];
        entry.stationIndex[0] = stationNumber(row[firstStationColumn]);
        entry.stationIndex[1] = stationNumber(row[secondStationColumn]);
        entry.frgContrastSnr = frgContrastSnr;
        const noise::SquaredVisibilityTerms terms =
            do_noise != 0 ? noise::squaredVisibilityTerms() : noise::SquaredVisibilityTerms{};
        for (int c = 0; c < nbWlen; ++c) {
            const float *channel = row + firstChannelColumn + valuesPerChannel * c;
            entry.vis[c] = {channel[0], channel[1]};
            entry.flag[c] = 0;
            const double error = weightAsError(channel[2]);
            entry.sigma2Vis[c] = {error, error};
            entry.visCovRI[c] = 0;
            if (do_noise != 0) {
                float re = channel[0];
                float im = channel[1];
                float noiseError = static_cast<float>(error);
                if (z != nullptr)
                    noise::visibilityNoise(re, im, noiseError, terms,
                                           z + (static_cast<std::size_t>(k) * nbWlen + c) * 3);
                else
                    noise::visibilityNoise(re, im, noiseError, terms);
                entry.vis[c] = {re, im};
                entry.sigma2Vis[c] = {noiseError, noiseError};
            }
        }
    }
}

// The closures of the table, counted group by group before any is computed.
struct ClosureCount {
    std::vector<int> perGroup;    // independent closures counted per group
    std::vector<char> noTriangle; // groups of three rows or more without one
    std::int64_t total = 0;
    // Closures the fill will produce: more than counted when a group holds
    // a duplicated baseline. Stops at INT_MAX, as the count of closures
    // written does.
    int produced = 0;
};

ClosureCount countClosures(const UvRows &uv, const std::vector<TimeGroup> &groups) {
    ClosureCount count;
    count.perGroup.assign(groups.size(), 0);
    count.noTriangle.assign(groups.size(), 0);
    TripletIndex index;
    std::int64_t produced = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (groups[g].size() < 3) continue;
        index.build(uv, groups[g].first, groups[g].last);
        int reference = 0;
        if (!index.findReference(reference)) {
            count.noTriangle[g] = 1;
            continue;
        }
        count.perGroup[g] = clampToInt(index.countIndependent(reference));
        count.total += count.perGroup[g];
        produced += index.countIndependentClosures(reference);
    }
    count.produced = clampToInt(produced);
    return count;
}

// Rows per slice of a conversion: 0 converts the whole table into records
// saved by mirvoSaveOiFile at once, a negative number lets the conversion
// size its slices from the channel count.
long &sliceRowsSetting() {
    static long rows = -1;
    return rows;
}

// Threads of the differential-visibility synthesis: 0 (the initial setting)
// for as many as the machine has, up to 8.
int &threadsSetting() {
    static int threads = 0;
    return threads;
}

int conversionThreads() {
    if (threadsSetting() > 0) return threadsSetting();
    const unsigned hardware = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(hardware, 1u, 8u));
}

// Parts of work on `count` entries of nbWlen channels: one per thread, but
// a thread for fewer than some 8 000 channels (a millisecond of work) costs more than it saves. A
// number of threads that was asked for is used whatever the size.
int partsFor(int count, int nbWlen) {
    if (threadsSetting() > 0) return threadsSetting();
    const long long channels = static_cast<long long>(count) * std::max(nbWlen, 1);
    return static_cast<int>(std::clamp<long long>(channels >> 13, 1, conversionThreads()));
}

// Working memory of one slice, record and differential-visibility synthesis
// together, stays near this size whatever the table's. Six slices are in
// hand at a time (gathered, computed, written); on the conversion benchmark
// slices from 8 to 48 MiB take the same time, and six in hand save a tenth
// of the noisy run against four.
constexpr std::size_t sliceBytes = std::size_t{8} << 20;

int rowsPerSlice(int nbWlen) {
    if (sliceRowsSetting() > 0)
        return static_cast<int>(std::min<long>(sliceRowsSetting(), INT_MAX));
    // Per channel: the complex record's fields and the synthesis's seven
    // complex working tables.
    const std::size_t perRow = sizeof(VisTableEntry) + 2 * sizeof(void *) +
                               static_cast<std::size_t>(nbWlen) *
                                   (sizeof(mirvoCOMPLEX) * 9 + sizeof(double) * 5 + sizeof(int));
    return static_cast<int>(std::clamp<std::size_t>(sliceBytes / perRow, 1, INT_MAX));
}

int closuresPerSlice(int nbWlen) {
    if (sliceRowsSetting() > 0)
        return static_cast<int>(std::min<long>(sliceRowsSetting(), INT_MAX));
    const std::size_t perClosure = sizeof(Vis3TableEntry) + static_cast<std::size_t>(nbWlen) *
                                                                (sizeof(double) * 4 + sizeof(int));
    return static_cast<int>(std::clamp<std::size_t>(sliceBytes / perClosure, 1, INT_MAX));
}

// The host's progress function and the rows it has been told of. It is
// called when the conversion starts, whenever another thousandth of the rows
// is done, and at the end, so its calls stay few however many slices there
// are.
struct ProgressSetting {
    mirvoProgressFunction function = nullptr;
    void *userData = nullptr;
};

ProgressSetting &progressSetting() {
    static ProgressSetting setting;
    return setting;
}

class Progress {
  public:
    explicit Progress(std::int64_t total) : setting_(progressSetting()), total_(total) {
        report(0, 0);
    }
    void advance(std::int64_t rows, std::int64_t bytes) {
        done_ += rows;
        if (done_ >= next_ || done_ == total_) report(done_, bytes);
    }

  private:
    void report(std::int64_t done, std::int64_t bytes) {
        if (setting_.function == nullptr || (done <= reported_ && reported_ >= 0)) return;
        setting_.function(done, total_, bytes, setting_.userData);
        reported_ = done;
        next_ = done + std::max<std::int64_t>(1, total_ / 1000);
    }

    ProgressSetting setting_;
    std::int64_t total_;
    std::int64_t done_ = 0;
    std::int64_t reported_ = -1;
    std::int64_t next_ = 0;
};

// Whether some row's station number lies beyond the 16-bit STA_INDEX
// columns, where the save of the first data table fails.
bool stationBeyondColumns(const UvRows &uv, int nbRows) {
    for (int r = 0; r < nbRows; ++r) {
        const float *row = uv.row(r);
        for (const std::size_t column : {firstStationColumn, secondStationColumn}) {
            const int station = stationNumber(row[column]);
            if (station < -32768 || station > 32767) return true;
        }
    }
    return false;
}

CompletionStatus saveFailed(const ConversionArguments &args) {
    std::fprintf(stderr, writeFailedMessage, args.oifitsPath);
    return mirvoFAILURE;
}

// The whole table in records, saved by mirvoSaveOiFile: the reference the
// sliced conversion is compared with.
CompletionStatus convertWholeRecords(const ConversionArguments &args, const UvRows &uv, int nbWlen,
                                     const std::vector<TimeGroup> &groups,
                                     const ClosureCount &closures, const char *dateObs,
                                     DriverRecords &records) {
    Vis2 &vis2 = records.vis2;
    if (mirvoAllocateVis2(&vis2, args.nbRows, 1, nbWlen) != mirvoSUCCESS)
        return outOfMemory("the squared visibilities");
    copyText(vis2.dateObs, dateObs, 32);
    fillVis2(args, uv, nbWlen, 0, args.nbRows, vis2.table);

    Vis *vis = nullptr;
    if (nbWlen > 1) {
        vis = &records.vis;
        if (mirvoAllocateVis(vis, args.nbRows, 1, nbWlen) != mirvoSUCCESS)
            return outOfMemory("the complex visibilities");
        copyText(vis->dateObs, vis2.dateObs, 32);
        fillVis(args, uv, nbWlen, 0, args.nbRows, vis->table);
        if (mirvoFakeZircaDiffVis(vis, &records.wave, records.errMsg) != mirvoSUCCESS)
            std::fputs(diffVisMessage, stderr);
    }

    if (closures.total > INT_MAX) return outOfMemory("the closures");
    const int nbClosures = static_cast<int>(closures.total);
    if (mirvo::informationalPrinting()) std::fprintf(stderr, tripletTotalMessage, nbClosures);

    Vis3 *vis3 = nullptr;
    if (nbClosures > 0) {
        vis3 = &records.vis3;
        if (mirvoAllocateVis3(vis3, 1, nbClosures, nbWlen) != mirvoSUCCESS)
            return outOfMemory("the closures");
        copyText(vis3->dateObs, vis2.dateObs, 32);
        const double firstDate = uv.row(0)[dateColumn];
        TripletIndex index;
        int written = 0;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            if (groups[g].size() < 3) continue;
            const RowTime t = rowTime(uv, groups[g].first, firstDate);
            // A group with a duplicated baseline may have pushed the count
            // of closures written beyond the table.
            const std::int64_t end = std::min<std::int64_t>(
                static_cast<std::int64_t>(written) + closures.perGroup[g], nbClosures);
            for (std::int64_t w = std::max(written, 0); w < end; ++w) {
                Vis3TableEntry &entry = vis3->table[w];
                entry.targetId = 1;
                entry.dateObsMJD = t.mjd;
                entry.time = t.time;
                entry.expTime = args.expTime;
            }
            index.build(uv, groups[g].first, groups[g].last);
            int reference = 0;
            if (!index.findReference(reference)) {
                std::fputs(noTripletsMessage, stderr);
                continue;
            }
            fillIndependentTriplets(index, uv, nbWlen, reference, vis3, written);
        }
        if (written != nbClosures) {
            std::fprintf(stderr, closureMismatchMessage, written, nbClosures);
            return mirvoFAILURE;
        }
    }

    if (mirvoSaveOiFile(args.oifitsPath, &records.array, &records.target, nullptr, vis, &vis2, vis3,
                        &records.wave, nullptr, records.errMsg) != mirvoSUCCESS)
        return saveFailed(args);
    return mirvoSUCCESS;
}

// The driver's own records of a table's slices in hand, released when they
// go.
template <class Record, void (*Release)(Record *)> struct SliceRecords {
    Record records[StreamedSave::buffers] = {};
    Record *pointers[StreamedSave::buffers] = {};
    SliceRecords() = default;
    SliceRecords(const SliceRecords &) = delete;
    SliceRecords &operator=(const SliceRecords &) = delete;
    ~SliceRecords() {
        for (Record &record : records)
            Release(&record);
    }
    // allocate(record) for each, until one fails.
    template <class Allocate> bool allocate(const Allocate &allocate) {
        for (int b = 0; b < StreamedSave::buffers; ++b) {
            if (allocate(records[b]) != mirvoSUCCESS) return false;
            pointers[b] = &records[b];
        }
        return true;
    }
};

// Slices in hand at a time in a table: gathered, being computed, computed,
// being written.
constexpr int slicesInHand = StreamedSave::buffers;

// The slices of one data table in three stages: while the caller's thread
// writes slice k, the pool computes the slices after it, and a gatherer
// takes in order what each slice takes in order (its noise deviates, its
// closures), up to `slicesInHand` slices in hand. gather(k) fills the
// buffers of slice k % slicesInHand, compute(record, k) reads them and
// fills the record; write(record, k) returns false on a failure, which ends
// the table. With `onCaller` every slice is gathered, computed and written
// on the caller's thread before the next: a host's rangau_ is then called
// only from the thread that called in, in the order of the draws. So is
// every slice without a pool's worker for the gatherer.
template <class Record, class Gather, class Compute, class Write>
bool sliceBySlice(int nbSlices, Record *const (&records)[slicesInHand], bool onCaller,
                  const Gather &gather, const Compute &compute, const Write &write) {
    constexpr int inHand = slicesInHand;
    // The gatherer needs a worker of its own.
    const WorkerPool *pool = currentPool();
    if (onCaller || pool == nullptr || pool->workers() < 1) {
        for (int k = 0; k < nbSlices; ++k) {
            gather(k);
            compute(*records[k % inHand], k);
            if (!write(*records[k % inHand], k)) return false;
        }
        return true;
    }
    if (nbSlices < 1) return true;
    // Between the gatherer and the caller: slices gathered and written, and
    // whether the gatherer is to stop (or has stopped on a failure).
    std::mutex mutex;
    std::condition_variable changed;
    int gathered = 0, written = 0;
    bool stop = false;
    const auto update = [&](const auto &change) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            change();
        }
        changed.notify_all();
    };
    Background gatherer([&] {
        for (int j = 0; j < nbSlices; ++j) {
            {
                // Slice j's buffers are free once slice j - inHand is written.
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return stop || j - written < inHand; });
                if (stop) return;
            }
            try {
                gather(j);
            } catch (...) {
                update([&] { stop = true; });
                throw;
            }
            update([&] { gathered = j + 1; });
        }
    });
    // Declared after the gatherer, so it ends first: the gatherer is told
    // to stop however the caller leaves, then waited for.
    struct StopGatherer {
        const std::function<void()> stop;
        ~StopGatherer() { stop(); }
    } stopGatherer{[&] { update([&] { stop = true; }); }};
    std::unique_ptr<Background> computing[inHand];
    int started = 0;
    for (int k = 0; k < nbSlices; ++k) {
        // Every gathered slice whose record is free starts; slice k must.
        for (;;) {
            int ready = 0;
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (started <= k) changed.wait(lock, [&] { return stop || gathered > started; });
                ready = gathered;
            }
            while (started < ready && started < k + inHand) {
                const int j = started++;
                computing[j % inHand] =
                    std::make_unique<Background>([&, j] { compute(*records[j % inHand], j); });
            }
            if (started > k) break;
            // The gatherer stopped before slice k: it failed, and says how.
            gatherer.wait();
            return false;
        }
        computing[k % inHand]->wait();
        computing[k % inHand].reset();
        if (!write(*records[k % inHand], k)) return false;
        update([&] { written = k + 1; });
    }
    gatherer.wait();
    return true;
}

int sliceCount(std::int64_t total, int perSlice) {
    return static_cast<int>((total + perSlice - 1) / perSlice);
}

// A closure to compute: its rows, their pair rule and its time.
struct PendingClosure {
    int i, j, k;
    Pair pair;
    RowTime t;
};

// The independent closures of the table in the order they are written,
// handed out a slice at a time. A group's closures are found together and
// may spread over several slices.
class ClosureFeed {
  public:
    ClosureFeed(const UvRows &uv, const std::vector<TimeGroup> &groups, const ClosureCount &count)
        : uv_(uv), groups_(groups), count_(count), firstDate_(uv.row(0)[dateColumn]) {}

    void next(std::vector<PendingClosure> &slice, int capacity) {
        slice.clear();
        while (static_cast<int>(slice.size()) < capacity) {
            if (taken_ == held_.size() && !findNextGroup()) return;
            const std::size_t take =
                std::min(static_cast<std::size_t>(capacity) - slice.size(), held_.size() - taken_);
            const auto from = held_.begin() + static_cast<std::ptrdiff_t>(taken_);
            slice.insert(slice.end(), from, from + static_cast<std::ptrdiff_t>(take));
            taken_ += take;
        }
    }

  private:
    bool findNextGroup() {
        held_.clear();
        taken_ = 0;
        while (group_ < groups_.size() && count_.perGroup[group_] < 1)
            ++group_;
        if (group_ == groups_.size()) return false;
        const TimeGroup &g = groups_[group_++];
        const RowTime t = rowTime(uv_, g.first, firstDate_);
        index_.build(uv_, g.first, g.last);
        int reference = 0;
        index_.findReference(reference);
        index_.forEachIndependentClosure(reference, [&](int i, int j, int k, const Pair &pair) {
            held_.push_back({i, j, k, pair, t});
        });
        return true;
    }

    const UvRows &uv_;
    const std::vector<TimeGroup> &groups_;
    const ClosureCount &count_;
    const double firstDate_;
    TripletIndex index_;
    std::size_t group_ = 0;
    std::vector<PendingClosure> held_;
    std::size_t taken_ = 0;
};

// The table a slice at a time, each slice written into its table as soon as
// it is computed, the next one computed meanwhile. The noise draws keep the
// order of the whole-records conversion, and the file its bytes: all the
// squared visibilities' draws in row order, then the complex ones, then the
// closures'. A host's rangau_ is called in that order, on the caller's
// thread, so the tables come in that order too (the file holds OI_VIS
// first) and the values with draws are filled one after the other. The
// library's own generator instead hands out each slice's deviates at once,
// and jumps over the squared visibilities' draws to give the complex ones
// first: then, as without draws, the tables come in the file's order and
// every value is computed in parts at the same time.
CompletionStatus convertInSlices(const ConversionArguments &args, const UvRows &uv, int nbWlen,
                                 const std::vector<TimeGroup> &groups, const ClosureCount &closures,
                                 const char *dateObs, DriverRecords &records) {
    if (closures.total > INT_MAX) return outOfMemory("the closures");
    const int nbClosures = static_cast<int>(closures.total);
    if (mirvo::informationalPrinting()) std::fprintf(stderr, tripletTotalMessage, nbClosures);
    // The messages the closures' fill gives, before the file is touched.
    if (nbClosures > 0) {
        for (std::size_t g = 0; g < groups.size(); ++g)
            if (closures.noTriangle[g] != 0) std::fputs(noTripletsMessage, stderr);
        if (closures.produced != nbClosures) {
            std::fprintf(stderr, closureMismatchMessage, closures.produced, nbClosures);
            return mirvoFAILURE;
        }
    }

    const bool withVis = nbWlen > 1;
    const bool draws = do_noise != 0 && noise::squaredVisibilityTerms().randomize;
    // Draws through a host's rangau_, one at a time in their order.
    const bool serialDraws = draws && !noise::ownGenerator();
    // Deviates from the library's generator, a slice's at a time.
    const bool givenDeviates = draws && !serialDraws;
    // Workers for a table worth them (some 32 000 channels, or threads
    // asked for): one more than the parts of a step, as each table's
    // gatherer holds one. A smaller table is converted on the caller's
    // thread alone.
    std::optional<WorkerPool> pool;
    std::optional<UsingPool> usingPool;
    if (threadsSetting() > 0 || static_cast<long long>(args.nbRows) * nbWlen >= (1 << 15)) {
        pool.emplace(conversionThreads() + 1);
        usingPool.emplace(*pool);
    }

    StreamedSave save;
    StreamedSave::Tables tables{
        &records.array, &records.target, &records.wave, withVis ? args.nbRows : 0, args.nbRows,
        nbClosures,     nbWlen,          dateObs,       conversionThreads()};
    tables.inFileOrder = !serialDraws;
    if (save.open(args.oifitsPath, tables, records.errMsg) != mirvoSUCCESS) return saveFailed(args);
    if (stationBeyondColumns(uv, args.nbRows)) {
        save.refuseStationIndex(records.errMsg);
        return saveFailed(args);
    }

    Progress progress(static_cast<std::int64_t>(args.nbRows) * (withVis ? 2 : 1) + nbClosures);
    const int sliceRows = std::min(rowsPerSlice(nbWlen), args.nbRows);
    const int rowSlices = sliceCount(args.nbRows, sliceRows);
    const auto rowsOf = [&](int k) { return std::min(sliceRows, args.nbRows - k * sliceRows); };
    // Values drawn through rangau_ are filled in the order of the draws; all
    // the rest is computed in parts at the same time.
    const auto filled = [&](int count, const auto &fill) {
        if (serialDraws)
            fill(0, count);
        else
            inParts(count, partsFor(count, nbWlen), fill);
    };
    // The deviates of slice k, `perValue` per channel of its `count`
    // entries, taken from the generator in slice order (none without it).
    std::vector<double> deviates[slicesInHand];
    const auto gatherDeviates = [&](int k, int count, int perValue) {
        if (!givenDeviates) return;
        std::vector<double> &z = deviates[k % slicesInHand];
        z.resize(static_cast<std::size_t>(count) * nbWlen * perValue);
        noise::standardDeviates(z.data(), z.size());
    };
    const auto deviatesOf = [&](int k) -> const double * {
        return givenDeviates ? deviates[k % slicesInHand].data() : nullptr;
    };
    // How a table ends: written, failed in the save (the save's message is
    // given), or out of memory for its slices (the conversion's message is).
    enum class TableEnd { written, failed, noMemory };
    const auto ended = [](bool written) { return written ? TableEnd::written : TableEnd::failed; };

    const auto squaredVisibilities = [&] {
        SliceRecords<Vis2, mirvoReleaseVis2> slices;
        if (!slices.allocate(
                [&](Vis2 &r) { return mirvoAllocateVis2(&r, sliceRows, 1, nbWlen); })) {
            outOfMemory("the squared visibilities");
            return TableEnd::noMemory;
        }
        if (save.begin(StreamedSave::Table::vis2, sliceRows, records.errMsg) != mirvoSUCCESS)
            return TableEnd::failed;
        return ended(sliceBySlice(
            rowSlices, slices.pointers, serialDraws,
            [&](int k) { gatherDeviates(k, rowsOf(k), 1); },
            [&](Vis2 &vis2, int k) {
                vis2.nbFrames = rowsOf(k);
                const double *z = deviatesOf(k);
                filled(vis2.nbFrames, [&](int first, int last) {
                    fillVis2(args, uv, nbWlen, k * sliceRows + first, last - first,
                             vis2.table + first,
                             z != nullptr ? z + static_cast<std::size_t>(first) * nbWlen : nullptr);
                });
                save.encode(vis2, k % slicesInHand);
            },
            [&](Vis2 &vis2, int k) {
                if (save.writeEncoded(vis2, k % slicesInHand,
                                      static_cast<std::int64_t>(k) * sliceRows,
                                      records.errMsg) != mirvoSUCCESS)
                    return false;
                progress.advance(vis2.nbFrames, save.bytesWritten());
                return true;
            }));
    };

    const std::vector<double> wlen(records.wave.wlen, records.wave.wlen + nbWlen);
    const auto complexVisibilities = [&] {
        SliceRecords<Vis, mirvoReleaseVis> slices;
        if (!slices.allocate([&](Vis &r) { return mirvoAllocateVis(&r, sliceRows, 1, nbWlen); })) {
            outOfMemory("the complex visibilities");
            return TableEnd::noMemory;
        }
        if (save.begin(StreamedSave::Table::vis, sliceRows, records.errMsg) != mirvoSUCCESS)
            return TableEnd::failed;
        return ended(sliceBySlice(
            rowSlices, slices.pointers, serialDraws,
            [&](int k) { gatherDeviates(k, rowsOf(k), 3); },
            [&](Vis &vis, int k) {
                vis.nbFrames = rowsOf(k);
                const double *z = deviatesOf(k);
                filled(vis.nbFrames, [&](int first, int last) {
                    fillVis(
                        args, uv, nbWlen, k * sliceRows + first, last - first, vis.table + first,
                        z != nullptr ? z + static_cast<std::size_t>(first) * nbWlen * 3 : nullptr);
                });
                // What mirvoFakeZircaDiffVis computes, without its working
                // tables of the whole record.
                diffvis::synthesizeEntries(vis.table, vis.nbFrames, nbWlen, wlen.data(),
                                           partsFor(vis.nbFrames, nbWlen));
                save.encode(vis, k % slicesInHand);
            },
            [&](Vis &vis, int k) {
                if (save.writeEncoded(vis, k % slicesInHand,
                                      static_cast<std::int64_t>(k) * sliceRows,
                                      records.errMsg) != mirvoSUCCESS)
                    return false;
                progress.advance(vis.nbFrames, save.bytesWritten());
                return true;
            }));
    };

    const int capacity = std::max(1, std::min(closuresPerSlice(nbWlen), nbClosures));
    ClosureFeed feed(uv, groups, closures);
    std::vector<PendingClosure> pending[slicesInHand];
    const auto closurePhases = [&] {
        SliceRecords<Vis3, mirvoReleaseVis3> slices;
        if (!slices.allocate([&](Vis3 &r) { return mirvoAllocateVis3(&r, 1, capacity, nbWlen); })) {
            outOfMemory("the closures");
            return TableEnd::noMemory;
        }
        if (save.begin(StreamedSave::Table::vis3, capacity, records.errMsg) != mirvoSUCCESS)
            return TableEnd::failed;
        return ended(sliceBySlice(
            sliceCount(nbClosures, capacity), slices.pointers, serialDraws,
            [&](int k) {
                feed.next(pending[k % slicesInHand], capacity);
                gatherDeviates(k, static_cast<int>(pending[k % slicesInHand].size()), 1);
            },
            [&](Vis3 &vis3, int k) {
                const std::vector<PendingClosure> &slice = pending[k % slicesInHand];
                const int held = static_cast<int>(slice.size());
                vis3.nbClosures = held;
                const double *z = deviatesOf(k);
                inParts(held, partsFor(held, nbWlen), [&](int first, int last) {
                    for (int e = first; e < last; ++e) {
                        const PendingClosure &p = slice[static_cast<std::size_t>(e)];
                        Vis3TableEntry &entry = vis3.table[e];
                        entry.targetId = 1;
                        entry.dateObsMJD = p.t.mjd;
                        entry.time = p.t.time;
                        entry.expTime = args.expTime;
                        const Triangle t = triangleOf(uv, p.i, p.j, p.k, p.pair);
                        closureValues(t, nbWlen, entry);
                        if (do_noise != 0 && !serialDraws)
                            closureNoise(t, nbWlen, entry,
                                         z != nullptr ? z + static_cast<std::size_t>(e) * nbWlen
                                                      : nullptr);
                    }
                });
                if (serialDraws)
                    for (int e = 0; e < held; ++e) {
                        const PendingClosure &p = slice[static_cast<std::size_t>(e)];
                        closureNoise(triangleOf(uv, p.i, p.j, p.k, p.pair), nbWlen, vis3.table[e]);
                    }
                save.encode(vis3, k % slicesInHand);
            },
            [&](Vis3 &vis3, int k) {
                if (save.writeEncoded(vis3, k % slicesInHand,
                                      static_cast<std::int64_t>(k) * capacity,
                                      records.errMsg) != mirvoSUCCESS)
                    return false;
                progress.advance(vis3.nbClosures, save.bytesWritten());
                return true;
            }));
    };

    // The tables one after the other, as long as each is written.
    TableEnd end = TableEnd::written;
    const auto then = [&](const auto &table) {
        if (end == TableEnd::written) end = table();
    };
    if (serialDraws || !withVis) {
        then(squaredVisibilities);
        if (withVis) then(complexVisibilities);
    } else if (!givenDeviates) {
        then(complexVisibilities);
        then(squaredVisibilities);
    } else {
        // The complex visibilities' deviates follow the squared ones', which
        // are taken afterwards from where the generator stands now; the
        // closures' follow the complex ones'.
        const noise::GeneratorState squaredStart = noise::generatorState();
        noise::skipDraws(static_cast<std::int64_t>(args.nbRows) * nbWlen);
        then(complexVisibilities);
        const noise::GeneratorState closuresStart = noise::generatorState();
        noise::setGeneratorState(squaredStart);
        then(squaredVisibilities);
        noise::setGeneratorState(closuresStart);
    }
    if (nbClosures > 0) then(closurePhases);
    if (end == TableEnd::noMemory) return mirvoFAILURE;
    if (end == TableEnd::failed) return saveFailed(args);
    if (save.finish(records.errMsg) != mirvoSUCCESS) return saveFailed(args);
    return mirvoSUCCESS;
}

CompletionStatus convert(const ConversionArguments &args) {
    DriverRecords &records = driverRecords();
    const ReleaseAll releaseAtEnd(records);
    const UvRows uv{args.uvData, static_cast<std::size_t>(args.rowLength)};
    const int nbWlen = channelCount(args.rowLength);

    if (readArrayDescription(args.adfPath, args.arrayName, args.arrayCenterCoordinates,
                             records.array) != Outcome::ok)
        return outOfMemory("the station list");

    char dateObs[33] = {};
    if (args.nbRows > 0) copyText(dateObs, mirvoMJD2ISODate(uv.row(0)[dateColumn]), 32);

    // Counted before any per-channel record is allocated: an empty table
    // may come with any row length, up to INT_MAX (some 700 million
    // channels), and must not cost gigabytes to refuse. Nothing between
    // here and the wavelengths prints, so the messages keep their order.
    const std::vector<TimeGroup> groups = timeGroups(uv, args.nbRows);
    const int nbTelescopes = telescopeCount(groups);
    if (nbTelescopes < 2) {
        // The line still says "exiting", but the conversion only fails: the
        // host goes on and learns of the failure from the result
        // (Conversion.EmptyTableFailsAndTheHostGoesOn).
        std::fprintf(stderr, tooFewTelescopesMessage, nbTelescopes);
        return mirvoFAILURE;
    }
    if (mirvo::informationalPrinting()) std::fprintf(stderr, telescopesMessage, nbTelescopes);

    Wavelength &wave = records.wave;
    if (mirvoAllocateWavelength(&wave, nbWlen) != mirvoSUCCESS)
        return outOfMemory("the wavelengths");
    copyText(wave.insName, args.insName, 32);
    fillWavelengths(wave, args.axisIsFrequency, args.refChannel, args.refValue,
                    args.channelIncrement);

    OiTarget &target = records.target;
    if (mirvoAllocateOiTarget(&target, 1) != mirvoSUCCESS) return outOfMemory("the target");
    target.element[0].targetId = 1;
    target.element[0].raEp0 = 180 * args.raRadians / pi;
    target.element[0].decEp0 = 180 * args.decRadians / pi;
    target.element[0].equinox = args.equinox;
    copyText(target.element[0].targetName, args.targetName, 16);

    // Exactly four bytes decide, so "NONEXYZ" means no noise; strncmp stops
    // at a shorter text's end, where a four-byte compare would read past it.
    if (std::strncmp(args.insName, noInstrument, 4) != 0) {
        if (!initParameters(nbTelescopes)) {
            refuse(conversionEntry, "noise set-up refused");
            return mirvoFAILURE;
        }
        do_noise = 1;
    }

    // Independent closures per group of three rows or more.
    const ClosureCount closures = countClosures(uv, groups);
    if (sliceRowsSetting() == 0)
        return convertWholeRecords(args, uv, nbWlen, groups, closures, dateObs, records);
    return convertInSlices(args, uv, nbWlen, groups, closures, dateObs, records);
}

} // namespace

void setConversionSliceRows(long rows) {
    sliceRowsSetting() = rows;
}

void setConversionThreads(int threads) {
    threadsSetting() = threads;
}

} // namespace mirvo

extern "C" MIRVO_API void mirvoSetProgressFunction(mirvoProgressFunction function, void *userData) {
    mirvo::progressSetting() = {function, userData};
}

extern "C" MIRVO_API int do_conversion_uvt_oifits_(
    const float *uvData, const int *rowLength, const int *nbRows, const char *arrayName,
    const double *arrayCenterCoordinates, const double *raRadians, const double *decRadians,
    const float *equinox, const char *targetName, const char *insName, const int *axisIsFrequency,
    const double *refChannel, const double *refValue, const double *channelIncrement,
    const float *expTime, const char *adfPath, const char *oifitsPath) {
    using namespace mirvo;
    // Every argument but the table is passed by reference and must be there.
    const void *const byReference[] = {
        rowLength,        nbRows,          arrayName,  arrayCenterCoordinates,
        raRadians,        decRadians,      equinox,    targetName,
        insName,          axisIsFrequency, refChannel, refValue,
        channelIncrement, expTime,         adfPath,    oifitsPath};
    for (std::size_t a = 0; a < std::size(byReference); ++a) {
        if (byReference[a] == nullptr) {
            const std::string reason = "argument " + std::to_string(a + 2) + " missing";
            refuse(conversionEntry, reason.c_str());
            return mirvoFAILURE;
        }
    }
    // Checked before anything is read or written: the table must hold the
    // rows it claims, each with the seven leading values and one channel.
    if (*nbRows < 0) {
        const std::string reason = "negative row count " + std::to_string(*nbRows);
        refuse(conversionEntry, reason.c_str());
        return mirvoFAILURE;
    }
    if (*rowLength < leadingValues + static_cast<int>(valuesPerChannel)) {
        const std::string reason = "row length " + std::to_string(*rowLength) +
                                   " cannot hold the 7 leading values and one channel";
        refuse(conversionEntry, reason.c_str());
        return mirvoFAILURE;
    }
    if (uvData == nullptr && *nbRows > 0) {
        const std::string reason = "no UV table for " + std::to_string(*nbRows) + " rows";
        refuse(conversionEntry, reason.c_str());
        return mirvoFAILURE;
    }
    const ConversionArguments args{uvData,
                                   *rowLength,
                                   *nbRows,
                                   arrayName,
                                   arrayCenterCoordinates,
                                   *raRadians,
                                   *decRadians,
                                   *equinox,
                                   targetName,
                                   insName,
                                   *axisIsFrequency != 0,
                                   *refChannel,
                                   *refValue,
                                   *channelIncrement,
                                   *expTime,
                                   adfPath,
                                   oifitsPath};
    try {
        return convert(args);
    } catch (const std::bad_alloc &) {
        // Every record has been released on the way out.
        return outOfMemory("working storage");
    }
}

extern "C" MIRVO_API int
telvoruvtabletooifitsfile_(const float *uvData, const int *rowLength, const int *nbRows,
                           const char *arrayName, const double *arrayCenterCoordinates,
                           const double *raRadians, const double *decRadians, const float *equinox,
                           const char *targetName, const void *, const void *, const void *,
                           const void *, const float *refWavelength, const float *wavelengthStep,
                           const double *refChannel, const char *adfPath, const char *oifitsPath) {
    if (refWavelength == nullptr || wavelengthStep == nullptr) {
        mirvo::refuse("telvoruvtabletooifitsfile_", "wavelength argument missing");
        return mirvoFAILURE;
    }
    const double refValue = *refWavelength;
    const double channelIncrement = *wavelengthStep;
    const int wavelengthAxis = 0;
    const float noExposure = 0.0f;
    return do_conversion_uvt_oifits_(uvData, rowLength, nbRows, arrayName, arrayCenterCoordinates,
                                     raRadians, decRadians, equinox, targetName,
                                     mirvo::noInstrument, &wavelengthAxis, refChannel, &refValue,
                                     &channelIncrement, &noExposure, adfPath, oifitsPath);
}
