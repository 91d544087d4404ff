// Conversion of a host's UV table into an OIFITS file.

#include "mirvo/arrays.h"
#include "mirvo/conversion.h"
#include "mirvo/diffvis.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

// ---------------------------------------------------------------------------
// Date conversion
// ---------------------------------------------------------------------------

namespace {
constexpr const char *isoDateFormat = "%4.4d-%2.2d-%2.2dT%2.2d:%2.2d:%07.4f";
constexpr double maxAbsMJD = 1.0e9;
}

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

// Locations reported in the messages: the source file and a fixed line.
constexpr const char *locDiffVisNoRecord = "toOiFits.cpp:1124";
constexpr const char *locCNopTable = "toOiFits.cpp:1131";
constexpr const char *locW1 = "toOiFits.cpp:1138";
constexpr const char *locW1Err = "toOiFits.cpp:1145";
constexpr const char *locCpxVisTable = "toOiFits.cpp:1152";
constexpr const char *locCpxVisTableErr = "toOiFits.cpp:1159";
constexpr const char *locCRefTable = "toOiFits.cpp:1166";
constexpr const char *locCRefTableErr = "toOiFits.cpp:1173";
constexpr const char *locOpd = "toOiFits.cpp:1180";
constexpr const char *locWlen = "toOiFits.cpp:1187";
constexpr const char *locVisWindow = "toOiFits.cpp:1194";
constexpr const char *locWaveTooShort = "toOiFits.cpp:1201";
constexpr const char *locPistonNoArray = "toOiFits.cpp:1262";

constexpr const char *msgNoDiffVisRecord = "%s: Vis or Wavelength record NULL";
constexpr const char *msgCNopTable = "%s: Allocation of cNopTable failed";
// The interspectrum's variance table reports under w1's name.
constexpr const char *msgW1 = "%s: Allocation of w1 failed";
constexpr const char *msgCpxVisTable = "%s: Allocation of cpxVisTable failed";
constexpr const char *msgCpxVisTableErr = "%s: Allocation of cpxVisTableErr failed";
constexpr const char *msgCRefTable = "%s: Allocation of cRefTable failed";
constexpr const char *msgCRefTableErr = "%s: Allocation of cRefTableErr failed";
constexpr const char *msgOpd = "%s: Allocation of opd failed";
constexpr const char *msgWlen = "%s: Allocation of wlen failed";
constexpr const char *msgVisWindow = "%s: Per-channel array of a Vis entry NULL";
constexpr const char *msgWaveTooShort = "%s: Fewer wavelengths than Vis channels";
constexpr const char *msgPistonNoArray = "%s: Visibility, wavelength or piston array NULL";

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
        const double c = std::cos(phi);
        const double s = std::sin(phi);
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
    // order of the sum are fixed so that results match to the last bit.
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

CompletionStatus fakeDiffVis(Vis &vis, const Wavelength &wave, char *errMsg) {
    const Shape shape{vis.nbFrames, vis.nbBases, vis.nbWlen};

    // The order of allocation fixes which message a failure leaves. A zero
    // count fails at the first one, whose message replaces the allocator's.
    Complex3D cNop = allocateComplexTable(shape, errMsg);
    if (!cNop) {
        reportDiffVis(errMsg, msgCNopTable, locCNopTable);
        return mirvoFAILURE;
    }
    Complex3D w1 = allocateComplexTable(shape, errMsg);
    if (!w1) {
        reportDiffVis(errMsg, msgW1, locW1);
        return mirvoFAILURE;
    }
    Complex3D w1Err = allocateComplexTable(shape, errMsg);
    if (!w1Err) {
        reportDiffVis(errMsg, msgW1, locW1Err);
        return mirvoFAILURE;
    }
    Complex3D cpxVis = allocateComplexTable(shape, errMsg);
    if (!cpxVis) {
        reportDiffVis(errMsg, msgCpxVisTable, locCpxVisTable);
        return mirvoFAILURE;
    }
    Complex3D cpxVisErr = allocateComplexTable(shape, errMsg);
    if (!cpxVisErr) {
        reportDiffVis(errMsg, msgCpxVisTableErr, locCpxVisTableErr);
        return mirvoFAILURE;
    }
    Complex3D cRef = allocateComplexTable(shape, errMsg);
    if (!cRef) {
        reportDiffVis(errMsg, msgCRefTable, locCRefTable);
        return mirvoFAILURE;
    }
    Complex3D cRefErr = allocateComplexTable(shape, errMsg);
    if (!cRefErr) {
        reportDiffVis(errMsg, msgCRefTableErr, locCRefTableErr);
        return mirvoFAILURE;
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

    mirvoCOMPLEX ***V = cpxVis.get();
    mirvoCOMPLEX ***S = cpxVisErr.get();
    mirvoCOMPLEX ***N = cNop.get();
    mirvoCOMPLEX ***R = cRef.get();
    mirvoCOMPLEX ***E = cRefErr.get();
    mirvoCOMPLEX ***W = w1.get();
    mirvoCOMPLEX ***Q = w1Err.get();
    const int nbFrames = shape.nbFrames, nbBases = shape.nbBases, nbWlen = shape.nbWlen;

    // The achromatic piston handed to the correction: none.
    for (int f = 0; f < nbFrames; ++f)
        for (int b = 0; b < nbBases; ++b)
            opd.get()[f][b] = 0.0;

    // Copy, with flagged channels blank in both parts.
    for (int f = 0; f < nbFrames; ++f)
        for (int b = 0; b < nbBases; ++b) {
            const VisTableEntry &entry = inRows(f, b);
            for (int l = 0; l < nbWlen; ++l) {
                const bool flagged = entry.flag[l] != 0;
                V[f][b][l] = flagged ? blankComplex : entry.vis[l];
                S[f][b][l] = flagged ? blankComplex : entry.sigma2Vis[l];
            }
        }

    for (int l = 0; l < nbWlen; ++l)
        wlen[l] = static_cast<double>(wave.wlen[l]);

    if (correctAchromaticPiston(V, N, shape, wlen.get(), opd.get(), errMsg) != mirvoSUCCESS)
        return mirvoFAILURE;

    // Reference of every channel: the mean of the entry's other valid
    // channels, and the sum of their variance pairs over n - 1. A channel
    // with no reference (itself invalid, or fewer than two valid channels in
    // its entry) gets a blank one.
    for (int f = 0; f < nbFrames; ++f)
        for (int b = 0; b < nbBases; ++b) {
            int n = 0;
            mirvoCOMPLEX sumN{0.0, 0.0};
            mirvoCOMPLEX sumS{0.0, 0.0};
            for (int l = 0; l < nbWlen; ++l) {
                if (isBlank(V[f][b][l].re)) continue;
                sumN.re += N[f][b][l].re;
                sumN.im += N[f][b][l].im;
                sumS.re += S[f][b][l].re;
                sumS.im += S[f][b][l].im;
                ++n;
            }
            const double others = static_cast<double>(n - 1);
            for (int l = 0; l < nbWlen; ++l) {
                if (n < 2 || isBlank(V[f][b][l].re)) {
                    R[f][b][l] = blankComplex;
                    E[f][b][l] = blankComplex;
                    continue;
                }
                R[f][b][l] = {(sumN.re - N[f][b][l].re) / others,
                              (sumN.im - N[f][b][l].im) / others};
                E[f][b][l] = {(sumS.re - S[f][b][l].re) / others,
                              (sumS.im - S[f][b][l].im) / others};
            }
        }

    // A channel is measured when it has a reference and that reference is
    // not zero (the ratio below divides by its squared modulus).
    auto measured = [&](int f, int b, int l) {
        const mirvoCOMPLEX &r = R[f][b][l];
        return !isBlank(r.re) && r.re * r.re + r.im * r.im != 0.0;
    };

    // Interspectrum N conj(R), its variance pair, the differential phase and
    // its error. The variances use the visibility before the correction.
    for (int f = 0; f < nbFrames; ++f)
        for (int b = 0; b < nbBases; ++b) {
            VisTableEntry &entry = outRows(f, b);
            for (int l = 0; l < nbWlen; ++l) {
                if (!measured(f, b, l)) {
                    W[f][b][l] = blankComplex;
                    Q[f][b][l] = blankComplex;
                    continue;
                }
                const mirvoCOMPLEX &v = V[f][b][l];
                const mirvoCOMPLEX &s = S[f][b][l];
                const mirvoCOMPLEX &nop = N[f][b][l];
                const mirvoCOMPLEX &r = R[f][b][l];
                const mirvoCOMPLEX &e = E[f][b][l];
                W[f][b][l] = {nop.re * r.re + nop.im * r.im, nop.im * r.re - nop.re * r.im};
                Q[f][b][l] = {v.re * v.re * e.re + r.re * r.re * s.re + r.im * r.im * s.im +
                                  v.im * v.im * e.im,
                              v.re * v.re * e.im + r.re * r.re * s.im + r.im * r.im * s.re +
                                  v.im * v.im * e.re};
                entry.diffVisPhi[l] = std::atan2(W[f][b][l].im, W[f][b][l].re);
                entry.diffVisPhiErr[l] = abacusErrPhi(std::sqrt(Q[f][b][l].re + Q[f][b][l].im));
            }
        }

    // The ratio N / R replaces the interspectrum.
    for (int f = 0; f < nbFrames; ++f)
        for (int b = 0; b < nbBases; ++b)
            for (int l = 0; l < nbWlen; ++l) {
                if (!measured(f, b, l)) continue;
                const mirvoCOMPLEX &nop = N[f][b][l];
                const mirvoCOMPLEX &r = R[f][b][l];
                const double mod2 = r.re * r.re + r.im * r.im;
                W[f][b][l] = {nop.re * r.re / mod2 + nop.im * r.im / mod2,
                              r.re * nop.im / mod2 - r.im * nop.re / mod2};
            }

    // Differential amplitude: the ratio turned back by the differential
    // phase, real part, that is |N| / |R| up to rounding.
    for (int f = 0; f < nbFrames; ++f)
        for (int b = 0; b < nbBases; ++b) {
            VisTableEntry &entry = outRows(f, b);
            for (int l = 0; l < nbWlen; ++l) {
                if (!measured(f, b, l)) {
                    blankOutputs(entry, l);
                    continue;
                }
                const double phi = entry.diffVisPhi[l];
                entry.diffVisAmp[l] = std::cos(phi) * W[f][b][l].re + std::sin(phi) * W[f][b][l].im;
                entry.diffVisAmpErr[l] = std::sqrt(Q[f][b][l].re + Q[f][b][l].im);
            }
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
