// Differential visibilities and the achromatic piston correction.

#include "conversion/diffvis.h"
#include "common/constants.h"
#include "conversion/messages.h"
#include "mirvo/arrays.h"
#include "mirvo/diffvis.h"
#include "oifits/reference_channels.h"
#include "parallel/in_parts.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace mirvo {
namespace diffvis {
namespace {

// Doubling is exact: the same 2 pi as the piston phase has always used.
constexpr double twoPi = 2 * pi;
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

    // Copy, with the channels that take no part blank in both parts.
    for (int l = 0; l < nbWlen; ++l) {
        const bool used = inReference(in, l);
        V[l] = used ? in.vis[l] : blankComplex;
        S[l] = used ? in.sigma2Vis[l] : blankComplex;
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
        // A phase is never less known than one spread over the whole
        // circle: the error stops at pi, where the curve's hyperbola runs
        // to infinity. Beyond the curve it stays blank: the interspectrum
        // then carries no phase.
        const double phaseError = abacusErrPhi(std::sqrt(Q[l].re + Q[l].im));
        out.diffVisPhiErr[l] = phaseError > pi && !isBlank(phaseError) ? pi : phaseError;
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

} // namespace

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

namespace {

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
