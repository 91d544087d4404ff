// Differential visibilities, the phase-error abacus and the achromatic
// piston correction.

#include "mirvo/arrays.h"
#include "mirvo/diffvis.h"
#include "mirvo/records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace {

using Cplx = std::complex<long double>;

// Checks the differential visibility code against closed forms and a separate long double
// evaluation, along with its abacus, its piston correction and its refusals. Tests fill records or
// three-dimensional tables by hand, run the library through a fixture, then compare outputs, error
// messages or raw byte snapshots. The macro MIRVO_DIFFVIS_FAULT_INJECTION picks one of two builds:
// with it, the C allocator of the process is replaced and the allocation failure test is compiled;
// without it, the numerical and refusal tests are. The Vis fixture and the snapshot helper serve
// both builds.
constexpr double pi = 3.14159265358979323846;

// ---------------------------------------------------------------------------
// Fixtures
// ---------------------------------------------------------------------------

// A Vis record of nbFrames x nbBases entries and its Wavelength record,
// filled by hand. Differential fields start at a sentinel so that a write
// shows.
struct VisFixture {
    // 123.25 has an exact binary form, so a field that was never written still compares equal to
    // it with no tolerance.
    static constexpr double untouched = 123.25;
    Vis vis{};
    Wavelength wave{};
    // Starts as zero bytes, so a message read after a first run was put there by that run.
    ErrorMessage errMsg{};

    // Allocation is checked with EXPECT because ASSERT returns from the enclosing function, which
    // a constructor does not allow.
    VisFixture(int nbFrames, int nbBases, int nbWlen) {
        EXPECT_EQ(mirvoAllocateVis(&vis, nbFrames, nbBases, nbWlen), mirvoSUCCESS);
        EXPECT_EQ(mirvoAllocateWavelength(&wave, nbWlen), mirvoSUCCESS);
        for (int l = 0; l < nbWlen; ++l) {
            // Channels are 25 apart, so channel 3 lies at 2075. The distinct values let a snapshot
            // show a swap between channels.
            wave.wlen[l] = 2000.0f + 25.0f * l;
            wave.bandwidth[l] = 25.0f;
        }
        // Entries are walked in storage order, frame by frame, the same order that entry()
        // computes with f * nbBases + b.
        for (int i = 0; i < nbFrames * nbBases; ++i) {
            VisTableEntry &e = vis.table[i];
            e.targetId = 1;
            // The fields derived from i differ between entries, so a snapshot also catches one
            // entry copied over another. Entry 4 gets time 40, coordinates 34 and -16, and
            // stations 1 and 6.
            e.time = 10.0 * i;
            e.uCoord = 30.0 + i;
            e.vCoord = -12.0 - i;
            e.stationIndex[0] = 1;
            e.stationIndex[1] = 2 + i;
            e.frgContrastSnr = 1000.0;
            for (int l = 0; l < nbWlen; ++l) {
                // Default channel: a unit visibility without variance. A test that needs nothing
                // else can leave channels unset.
                e.vis[l] = {1.0, 0.0};
                e.sigma2Vis[l] = {0.0, 0.0};
                e.visCovRI[l] = 0.5;
                e.diffVisAmp[l] = e.diffVisAmpErr[l] = untouched;
                e.diffVisPhi[l] = e.diffVisPhiErr[l] = untouched;
            }
        }
    }
    // The release calls work from the same records the tests may alter, so a test that changes a
    // size or a pointer puts it back before the scope ends.
    ~VisFixture() {
        mirvoReleaseVis(&vis);
        mirvoReleaseWavelength(&wave);
    }
    // A copy would hold the same table pointers, and both destructors would release them.
    VisFixture(const VisFixture &) = delete;
    VisFixture &operator=(const VisFixture &) = delete;

    // Frames are the outer index. With 2 frames of 3 baselines, entry(1, 1) is table[4].
    VisTableEntry &entry(int f, int b) { return vis.table[f * vis.nbBases + b]; }
    // The one variance goes to the real and to the imaginary part, so the sum of the two, which
    // the expected errors use, is 2 * var.
    void set(int f, int b, int l, Cplx v, double var = 0.0) { set(f, b, l, v, var, var); }
    // The long double value is rounded to double here, while expected values may be computed from
    // the unrounded one. That difference is part of what the tolerances absorb.
    void set(int f, int b, int l, Cplx v, double varRe, double varIm) {
        entry(f, b).vis[l] = {static_cast<double>(v.real()), static_cast<double>(v.imag())};
        entry(f, b).sigma2Vis[l] = {varRe, varIm};
    }
    CompletionStatus run() { return mirvoFakeZircaDiffVis(&vis, &wave, errMsg); }
};

// Every byte a record owns, header and tables, for "unchanged" checks.
std::vector<unsigned char> bytesOf(const void *p, std::size_t n) {
    // Raw bytes make the comparison exact: a pointer that moved or a change in the last bit of a
    // number shows up, which a comparison with tolerance would miss.
    const auto *b = static_cast<const unsigned char *>(p);
    return std::vector<unsigned char>(b, b + n);
}

// With `differential` false the four differential blocks are left out.
std::vector<unsigned char> snapshot(const Vis &vis, const Wavelength &wave,
                                    bool differential = true) {
    // The header bytes hold the dimensions and the table pointer, so a changed size or a replaced
    // table is seen as well as changed contents.
    std::vector<unsigned char> all = bytesOf(&vis, sizeof vis);
    auto append = [&all](const void *p, std::size_t n) {
        const auto more = bytesOf(p, n);
        all.insert(all.end(), more.begin(), more.end());
    };
    const int entries = vis.nbFrames * vis.nbBases;
    // Number of channel values over the whole record: 2 frames x 3 baselines x 4 channels give n =
    // 24. The cast comes first so that the product is formed as size_t.
    const std::size_t n = static_cast<std::size_t>(entries) * vis.nbWlen;
    append(vis.table, entries * sizeof(VisTableEntry));
    // The per-channel arrays are read through entry 0 alone. This relies on each of them being one
    // contiguous block for the whole record, in which the first entry's window comes first.
    const VisTableEntry &e = vis.table[0];
    append(e.vis, n * sizeof(mirvoCOMPLEX));
    append(e.sigma2Vis, n * sizeof(mirvoCOMPLEX));
    append(e.visCovRI, n * sizeof(double));
    // A successful run rewrites these four blocks, so a test that compares the state before and
    // after success leaves them out.
    if (differential) {
        append(e.diffVisAmp, n * sizeof(double));
        append(e.diffVisAmpErr, n * sizeof(double));
        append(e.diffVisPhi, n * sizeof(double));
        append(e.diffVisPhiErr, n * sizeof(double));
    }
    append(e.flag, n * sizeof(int));
    append(&wave, sizeof wave);
    append(wave.wlen, wave.nbWlen * sizeof(float));
    append(wave.bandwidth, wave.nbWlen * sizeof(float));
    return all;
}

#ifdef MIRVO_DIFFVIS_FAULT_INJECTION

// ---------------------------------------------------------------------------
// Allocation failures, injected by replacing the C allocator of the process
// ---------------------------------------------------------------------------

} // namespace

// The glibc entry points behind the standard names. The replacements below must call these, since
// calling malloc from malloc would recurse without end.
extern "C" void *__libc_malloc(std::size_t);
extern "C" void *__libc_calloc(std::size_t, std::size_t);
extern "C" void *__libc_realloc(void *, std::size_t);
extern "C" void __libc_free(void *);

namespace {

// While armed, the allocation numbered `failAt` (0 = the next one) fails.
// Blocks obtained while tracking are remembered until given back.
struct Injector {
    // Set around the call under test only, so that blocks obtained by the test framework or by the
    // test itself are not taken for leaks.
    bool tracking = false;
    // A negative value means disarmed: no allocation is made to fail.
    long failAt = -1;
    // A fixed array and not a container, because a container would allocate from inside malloc.
    void *live[1024] = {};
    int nbLive = 0;

    // Counts down on each allocation and disarms itself after the failure. With failAt = 2 the
    // next two calls pass (2 to 1, 1 to 0), the third fails and leaves -1, and later ones pass
    // again.
    bool failNow() {
        if (failAt < 0) return false;
        return failAt-- == 0;
    }
    // A null result from the real allocator owns nothing, so it is not recorded.
    void obtained(void *p) {
        if (tracking && p != nullptr && nbLive < 1024) live[nbLive++] = p;
    }
    // Blocks that were obtained while tracking was off are not in the list, and giving them back
    // changes nothing here.
    void givenBack(void *p) {
        for (int i = 0; i < nbLive; ++i)
            if (live[i] == p) {
                // The last record fills the gap, as order does not matter. If the match is itself
                // the last one, it is copied onto itself and dropped by the shorter count.
                live[i] = live[--nbLive];
                return;
            }
    }
};
// Its members have constant initial values, so it is initialised statically and is ready for
// allocations made before main or during the start of other globals.
Injector injector;

} // namespace

// Defined outside the unnamed namespace with C linkage, so that it takes the place of the malloc
// used by the library under test. The failure check comes first, so a refused request never
// reaches the real allocator.
extern "C" void *malloc(std::size_t n) {
    if (injector.failNow()) return nullptr;
    void *p = __libc_malloc(n);
    injector.obtained(p);
    return p;
}
// Count and size are passed on separately, which leaves the overflow check of their product to the
// real calloc.
extern "C" void *calloc(std::size_t count, std::size_t size) {
    if (injector.failNow()) return nullptr;
    void *p = __libc_calloc(count, size);
    injector.obtained(p);
    return p;
}
extern "C" void *realloc(void *old, std::size_t n) {
    // On this path the old block stays valid and stays in the list, as realloc promises after a
    // failure. A caller that forgets it is then seen as leaking.
    if (injector.failNow()) return nullptr;
    void *p = __libc_realloc(old, n);
    if (p != nullptr) {
        // The old record goes before the new one is added, so a block that was grown in place ends
        // up recorded once. A null old pointer matches nothing, since nulls are never recorded.
        injector.givenBack(old);
        injector.obtained(p);
    }
    return p;
}
extern "C" void free(void *p) {
    // The record is dropped while the block is still owned. Once it is freed, its address could be
    // handed out again.
    injector.givenBack(p);
    __libc_free(p);
}

namespace {

// Run k makes allocation k fail and expects three things: failure, no block left over, and records
// unchanged to the byte. The first k beyond the last allocation of the call succeeds and ends the
// loop.
TEST(DiffVisAllocation, EveryFailureInOrderReleasesAllAndChangesNothing) {
    // The failure of each allocation in turn, until the call succeeds: the
    // working tables in their fixed order, the two row views, then the
    // piston correction's own table.
    const char *const expected[] = {
        "toOiFits.cpp:1131: Allocation of cNopTable failed",
        "toOiFits.cpp:1138: Allocation of w1 failed",
        "toOiFits.cpp:1145: Allocation of w1 failed",
        "toOiFits.cpp:1152: Allocation of cpxVisTable failed",
        "toOiFits.cpp:1159: Allocation of cpxVisTableErr failed",
        "toOiFits.cpp:1166: Allocation of cRefTable failed",
        "toOiFits.cpp:1173: Allocation of cRefTableErr failed",
        "toOiFits.cpp:1180: Allocation of opd failed",
        "toOiFits.cpp:1187: Allocation of wlen failed",
        "mirvoMultiDimArray.cpp:365: Memory allocation failure",
        "mirvoMultiDimArray.cpp:310: Memory allocation failure",
    };
    // Entry (1, 1) gets a phase slope and variances, so the record is not made of identical
    // entries.
    VisFixture t(2, 3, 4);
    for (int l = 0; l < 4; ++l)
        t.set(1, 1, l, std::polar(1.0L, 0.2L * l), 1e-3);
    // Taken while the injector is disarmed, so the vectors of the snapshot neither count as
    // allocations nor fail.
    const auto before = snapshot(t.vis, t.wave);

    std::vector<std::string> messages;
    CompletionStatus status = mirvoFAILURE;
    // The bound of 200 ends the loop if success never comes. The assertion on status after it then
    // reports that.
    for (long k = 0; k < 200 && status != mirvoSUCCESS; ++k) {
        // Clears the text of the previous round, which would otherwise pass for the message of
        // this one.
        std::memset(t.errMsg, 0, sizeof t.errMsg);
        // The injector is armed for the call alone, and disarmed before the checks below, which
        // may allocate for their own strings and vectors.
        injector.tracking = true;
        injector.failAt = k;
        status = t.run();
        // Needed when the run made fewer than k + 1 allocations: the countdown is then still
        // pending and would hit the test itself.
        injector.failAt = -1;
        injector.tracking = false;
        EXPECT_EQ(injector.nbLive, 0) << "allocation " << k << " left blocks behind";
        // Forgets blocks left by this round, so that a leak is reported once and not again for
        // each later k.
        injector.nbLive = 0;
        // Leaves before the snapshot comparison, because a successful run does write the
        // differential fields.
        if (status == mirvoSUCCESS) break;
        EXPECT_EQ(snapshot(t.vis, t.wave), before) << "allocation " << k;
        // One table may take several allocations that fail with the same message, so repeats in a
        // row are kept once. The two messages about w1 stay apart because their line numbers
        // differ.
        if (messages.empty() || messages.back() != t.errMsg) messages.emplace_back(t.errMsg);
    }
    ASSERT_EQ(status, mirvoSUCCESS);
    // Fatal, so that the loop below cannot index past the end of the expected list.
    ASSERT_EQ(messages.size(), std::size(expected));
    for (std::size_t i = 0; i < messages.size(); ++i)
        EXPECT_EQ(messages[i], expected[i]) << i;
}

#else

// Outputs of one channel, and the check that they are all blank.
struct Outputs {
    double amp, ampErr, phi, phiErr;
};

// Gathers the four fields of one channel by value, in the order that expectedOutputs returns them,
// so the two can be compared as a whole.
Outputs outputsOf(const VisTableEntry &e, int l) {
    return {e.diffVisAmp[l], e.diffVisAmpErr[l], e.diffVisPhi[l], e.diffVisPhiErr[l]};
}

// BlankValue is a marker that is stored and not computed, hence exact equality.
void expectBlank(const VisTableEntry &e, int l) {
    EXPECT_EQ(e.diffVisAmp[l], BlankValue) << "channel " << l;
    EXPECT_EQ(e.diffVisAmpErr[l], BlankValue) << "channel " << l;
    EXPECT_EQ(e.diffVisPhi[l], BlankValue) << "channel " << l;
    EXPECT_EQ(e.diffVisPhiErr[l], BlankValue) << "channel " << l;
}

// Independent evaluation of a differential channel of an entry whose
// channels are all valid, in long double complex arithmetic, straight from
// the visibilities: the reference is the mean of the other channels, taken after multiplying the
// entry by the conjugate of the mean of all its channels; the variance pair of the interspectrum
// mixes the visibility before that product with the reference after it.
struct Channel {
    Cplx v;
    long double varRe, varIm; // variances of the real and imaginary parts
};

// Needs at least two channels, since the reference divides by n - 1. For two channels equal to 1
// with variance 1e-4 in each part: the mean and the reference are 1, e and s are 2e-4, q is 4e-4
// and both errors are 0.02.
Outputs expectedOutputs(const std::vector<Channel> &channels, std::size_t l) {
    Cplx mean = 0;
    int n = 0;
    for (const Channel &c : channels) {
        mean += c.v;
        ++n;
    }
    mean /= static_cast<long double>(n);
    Cplx others = 0;
    long double varOthers = 0; // real plus imaginary
    // Channel l is left out of its own reference. The variances are summed over the same channels,
    // and dividing by n - 1 further down gives their mean, not the smaller variance of a mean.
    for (std::size_t k = 0; k < channels.size(); ++k)
        if (k != l) {
            others += channels[k].v;
            varOthers += channels[k].varRe + channels[k].varIm;
        }
    const Cplx ref = others / static_cast<long double>(n - 1) * std::conj(mean);
    // Only the sum of the pair's two parts reaches the outputs:
    // |v|^2 (e.re + e.im) + |ref|^2 (s.re + s.im).
    const long double e = varOthers / (n - 1);
    const Cplx &v = channels[l].v;
    const long double s = channels[l].varRe + channels[l].varIm;
    const long double q = std::norm(v) * e + std::norm(ref) * s;
    // The conjugate mean is absent here: it multiplies the channel and its reference alike and
    // cancels in the ratio. It matters in q alone, through |ref|^2.
    const Cplx ratio = v / (others / static_cast<long double>(n - 1));
    const long double sd = std::sqrt(q);
    // The phase error equals the standard deviation just in the linear branch of the abacus, below
    // 0.1. Callers with larger errors must judge phiErr by other means.
    return {static_cast<double>(std::abs(ratio)), static_cast<double>(sd),
            static_cast<double>(std::arg(ratio)), static_cast<double>(sd)};
}

// The amplitude and the errors are compared relative to their size, the phase absolutely because
// it may be 0. The added 1e-300 keeps the tolerance above zero for an expected error of 0. Phases
// are not wrapped, so values close to plus or minus pi do not suit this check.
void expectNear(const Outputs &got, const Outputs &want, const std::string &where) {
    const double tol = 1e-12;
    EXPECT_NEAR(got.amp, want.amp, tol * std::abs(want.amp)) << where;
    EXPECT_NEAR(got.phi, want.phi, tol) << where;
    EXPECT_NEAR(got.ampErr, want.ampErr, tol * std::abs(want.ampErr) + 1e-300) << where;
    EXPECT_NEAR(got.phiErr, want.phiErr, tol * std::abs(want.phiErr) + 1e-300) << where;
}

// ---------------------------------------------------------------------------
// Phase-error abacus
// ---------------------------------------------------------------------------

// The polynomial of the abacus by Horner's rule in long double: another
// order of evaluation, so agreement is to rounding only.
long double abacusPolynomial(long double x) {
    // Highest power first, from x^7 down to the constant, as the loop below requires.
    const long double c[] = {2.7191808010909L,   -17.1901043936273L, 45.0654103760899L,
                             -63.4441678243197L, 52.3098941426378L,  -25.8090699917488L,
                             7.84352873962491L,  -1.57308595820081L};
    long double p = 0;
    for (long double k : c)
        p = p * x + k;
    // The polynomial gives the decimal logarithm of the phase error, so its value is raised from
    // base 10.
    return std::pow(10.0L, p);
}

// Upper end of the abacus, pi / sqrt(3), written as the double nearest to it. The tests step one
// double beyond it, so the last digits matter.
constexpr double piOverSqrt3 = 1.8137993642342178;
// The hyperbola applies strictly above this value; the value itself still belongs to the
// polynomial.
constexpr double abacusHyperbolaStart = 1.74413;

// A relTol of 0 asks for the exact input back, which is what the linear branch gives. The other
// branches are compared up to rounding. For x = 1.8 the hyperbola gives 0.691 / (1.81380 - 1.8),
// about 50.07.
TEST(AbacusErrPhi, BranchesAtAndAroundEveryThreshold) {
    struct Case {
        const char *what;
        double x;
        long double expected;
        double relTol;
    };
    // The neighbouring double shows on which side of the threshold equality falls, which a step
    // such as 0.001 could not.
    const double justAbove1_74413 = std::nextafter(1.74413, 2.0);
    const double justBelow0_1 = std::nextafter(0.1, 0.0);
    const Case cases[] = {
        {"linear branch", 0.05, 0.05L, 0},
        {"zero", 0.0, 0.0L, 0},
        {"just below 0.1 stays linear", justBelow0_1, justBelow0_1, 0},
        {"0.1 takes the polynomial", 0.1, abacusPolynomial(0.1L), 1e-13},
        {"0.5", 0.5, abacusPolynomial(0.5L), 1e-13},
        {"1.0", 1.0, abacusPolynomial(1.0L), 1e-13},
        {"1.74413 is the polynomial's last point", 1.74413, abacusPolynomial(1.74413L), 1e-12},
        {"just above 1.74413 takes the hyperbola", justAbove1_74413,
         0.691L / (piOverSqrt3 - justAbove1_74413), 1e-15},
        {"1.8", 1.8, 0.691L / (piOverSqrt3 - 1.8L), 1e-13},
    };
    for (const Case &c : cases) {
        const double got = mirvoAbacusErrPhi(c.x);
        EXPECT_NEAR(got, static_cast<double>(c.expected),
                    c.relTol * std::abs(static_cast<double>(c.expected)))
            << c.what;
    }
}

// Rounded figures that do not come from the coefficients above, so a mistake shared by both
// polynomials would still show. At 1.74414 the hyperbola gives 0.691 / 0.06966, about 9.92.
TEST(AbacusErrPhi, KnownValuesOfTheCurve) {
    struct Case {
        double x, approx, tol;
    };
    const Case cases[] = {
        {0.1, 0.0999, 0.0001}, // just below 0.1
        {0.5, 0.43, 0.005},    {1.0, 0.83, 0.005}, {1.74413, 9.7, 0.01},
        {1.74414, 9.92, 0.01}, {1.8, 50.07, 0.01},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(mirvoAbacusErrPhi(c.x), c.approx, c.tol) << c.x;
    // At 0.1 the polynomial starts slightly under the straight line, so the curve steps down where
    // the branches meet.
    EXPECT_LT(mirvoAbacusErrPhi(0.1), 0.1);
    // The curve jumps up where the hyperbola takes over.
    EXPECT_GT(mirvoAbacusErrPhi(std::nextafter(1.74413, 2.0)), mirvoAbacusErrPhi(1.74413));
}

// The comparison with the limit is strict: one double above it is blank, while the limit itself is
// not.
TEST(AbacusErrPhi, BeyondTheLimitIsBlankAndTheLimitItselfIsInfinite) {
    EXPECT_EQ(mirvoAbacusErrPhi(1.9), BlankValue);
    EXPECT_EQ(mirvoAbacusErrPhi(std::nextafter(piOverSqrt3, 2.0)), BlankValue);
    EXPECT_EQ(mirvoAbacusErrPhi(std::numeric_limits<double>::infinity()), BlankValue);
    // pi / sqrt(3) is not beyond: it takes the hyperbola with a zero
    // denominator.
    const double atLimit = mirvoAbacusErrPhi(piOverSqrt3);
    // The denominator is x - x, a positive zero, so the quotient is plus infinity and not minus.
    EXPECT_TRUE(std::isinf(atLimit) && atLimit > 0);
    // Ties the literal to its definition, as the checks above rest on it.
    EXPECT_NEAR(piOverSqrt3, pi / std::sqrt(3.0), 1e-15);
    // NaN fails every test and ends in the polynomial, which keeps it.
    EXPECT_TRUE(std::isnan(mirvoAbacusErrPhi(std::nan(""))));
}

// ---------------------------------------------------------------------------
// Achromatic piston correction
// ---------------------------------------------------------------------------

// Input, output and piston tables of one shape, released at scope end.
struct PistonFixture {
    int nbFrames, nbBases, nbWlen;
    // Declared before the tables because members are initialised in order of declaration and the
    // allocators are handed this buffer.
    ErrorMessage errMsg{};
    // Indexed [frame][baseline][channel], although the allocator takes the dimensions in the
    // reverse order.
    mirvoCOMPLEX ***in;
    mirvoCOMPLEX ***out;
    // One piston per frame and baseline, in the same length unit as wlen, because the phase is 2
    // pi times their ratio.
    double **opd;
    std::vector<double> wlen;

    PistonFixture(int frames, int bases, int channels)
        : nbFrames(frames), nbBases(bases), nbWlen(channels),
          in(mirvoAlloc3DArrayComplex(channels, bases, frames, errMsg)),
          out(mirvoAlloc3DArrayComplex(channels, bases, frames, errMsg)),
          opd(mirvoAlloc2DArrayDouble(bases, frames, errMsg)), wlen(channels) {
        // Wavelengths 1500, 1540, 1580 and so on: none is zero, and the spacing makes a piston
        // turn each channel by a different angle.
        for (int l = 0; l < channels; ++l)
            wlen[l] = 1500.0 + 40.0 * l;
    }
    ~PistonFixture() {
        mirvoFree3DArrayComplex(in);
        mirvoFree3DArrayComplex(out);
        mirvoFree2DArrayDouble(opd);
    }
    // Copies would release the same three tables twice.
    PistonFixture(const PistonFixture &) = delete;
    PistonFixture &operator=(const PistonFixture &) = delete;

    // Length of a whole table seen as one flat block starting at [0][0], which is how the input is
    // saved and compared.
    std::size_t cells() const { return static_cast<std::size_t>(nbFrames) * nbBases * nbWlen; }
    CompletionStatus run() {
        return mirvoCorrect3DVisTableFromAchromaticPiston(in, out, nbFrames, nbBases, nbWlen,
                                                          wlen.data(), opd, errMsg);
    }
};

void setC(mirvoCOMPLEX &c, Cplx v) {
    c = {static_cast<double>(v.real()), static_cast<double>(v.imag())};
}

TEST(AchromaticPiston, ZeroPistonMultipliesByTheConjugateMean) {
    // The pistons are not set, so this test counts on the allocated table starting at zero.
    PistonFixture t(1, 2, 3);
    const Cplx entry0[] = {{1.0L, 2.0L}, {-0.5L, 0.25L}, {3.0L, -1.0L}};
    for (int l = 0; l < 3; ++l)
        setC(t.in[0][0][l], entry0[l]);
    // Entry 1 has a single valid channel: it becomes |v|^2, a real number.
    t.in[0][1][0] = {BlankValue, BlankValue};
    // Modulus 1: the mean is the value itself, and v * conj(v) gives 1 + 0i.
    t.in[0][1][1] = {0.6, -0.8};
    // The real part alone marks a channel as blank. The 7 in the imaginary part must not survive:
    // both parts come out blank.
    t.in[0][1][2] = {BlankValue, 7.0};
    ASSERT_EQ(t.run(), mirvoSUCCESS);

    // The mean is (3.5 + 1.25i) / 3. For channel 0, (1 + 2i) times its conjugate gives 2 +
    // 1.91667i.
    const Cplx mean = (entry0[0] + entry0[1] + entry0[2]) / 3.0L;
    for (int l = 0; l < 3; ++l) {
        const Cplx want = entry0[l] * std::conj(mean);
        EXPECT_NEAR(t.out[0][0][l].re, static_cast<double>(want.real()), 1e-14) << l;
        EXPECT_NEAR(t.out[0][0][l].im, static_cast<double>(want.imag()), 1e-14) << l;
    }
    EXPECT_EQ(t.out[0][1][0].re, BlankValue);
    EXPECT_EQ(t.out[0][1][0].im, BlankValue);
    EXPECT_NEAR(t.out[0][1][1].re, 1.0, 1e-15);
    EXPECT_NEAR(t.out[0][1][1].im, 0.0, 1e-15);
    EXPECT_EQ(t.out[0][1][2].re, BlankValue);
    EXPECT_EQ(t.out[0][1][2].im, BlankValue);
}

TEST(AchromaticPiston, BlankPistonsAndChannels) {
    struct Case {
        const char *what;
        double piston;
        bool blankChannel[3];
        bool blankOut[3];
    };
    const Case cases[] = {
        {"blank piston blanks the whole entry",
         BlankValue,
         {false, false, false},
         {true, true, true}},
        {"a blank channel stays blank", 0.0, {false, true, false}, {false, true, false}},
        {"a blank channel stays blank under a piston",
         250.0,
         {false, true, false},
         {false, true, false}},
        {"an all-blank entry stays blank", 250.0, {true, true, true}, {true, true, true}},
    };
    // The middle value is about a hundred times larger than its neighbours, so letting it into the
    // mean would move the outer channels far outside the tolerance.
    const Cplx values[] = {{0.9L, 0.1L}, {100.0L, -50.0L}, {0.7L, -0.3L}};
    for (const Case &c : cases) {
        PistonFixture t(1, 1, 3);
        t.opd[0][0] = c.piston;
        for (int l = 0; l < 3; ++l) {
            setC(t.in[0][0][l], values[l]);
            // The imaginary part keeps its value, which again tests that the real part decides.
            if (c.blankChannel[l]) t.in[0][0][l].re = BlankValue;
        }
        ASSERT_EQ(t.run(), mirvoSUCCESS) << c.what;
        for (int l = 0; l < 3; ++l) {
            if (c.blankOut[l]) {
                EXPECT_EQ(t.out[0][0][l].re, BlankValue) << c.what << ' ' << l;
                EXPECT_EQ(t.out[0][0][l].im, BlankValue) << c.what << ' ' << l;
            } else {
                EXPECT_NE(t.out[0][0][l].re, BlankValue) << c.what << ' ' << l;
            }
        }
        // The blank middle channel (100 - 50i) is kept out of the mean.
        if (!c.blankOut[0] && !c.blankOut[2]) {
            // Takes the piston phase 2 pi p / lambda off one channel. For p = 250 and lambda =
            // 1500 that is a turn of -60 degrees; for p = 0 it changes nothing.
            auto unrotated = [&](int l) {
                return values[l] *
                       std::polar(1.0L, -2 * pi * c.piston / static_cast<long double>(t.wlen[l]));
            };
            const Cplx mean = (unrotated(0) + unrotated(2)) / 2.0L;
            for (int l : {0, 2}) {
                const Cplx want = unrotated(l) * std::conj(mean);
                EXPECT_NEAR(t.out[0][0][l].re, static_cast<double>(want.real()), 1e-14) << c.what;
                EXPECT_NEAR(t.out[0][0][l].im, static_cast<double>(want.imag()), 1e-14) << c.what;
            }
        }
    }
}

TEST(AchromaticPiston, RemovesTheLinearPhaseOfAPistonAndLeavesTheInputAlone) {
    // Two frames x two baselines with different pistons (nanometres): each
    // channel's phase is 2 pi p / lambda plus a constant, so every output
    // phase is zero and the output is a_l times the mean amplitude.
    PistonFixture t(2, 2, 5);
    // One piston is zero, one is negative, and 4321.5 is nearly three wavelengths at 1500, so
    // phases of several turns are covered too.
    const double pistons[2][2] = {{350.0, -1200.0}, {0.0, 4321.5}};
    const double amplitudes[] = {0.8, 1.0, 0.6, 1.3, 0.9};
    for (int f = 0; f < 2; ++f)
        for (int b = 0; b < 2; ++b) {
            t.opd[f][b] = pistons[f][b];
            // A constant phase per entry, for example 0.4 + 1 - 0.7 = 0.7 for frame 1, baseline 1.
            // It is the phase of the entry's mean as well, so the conjugate product removes it.
            const long double common = 0.4L + f - 0.7L * b;
            for (int l = 0; l < 5; ++l) {
                const long double phase = 2 * pi * pistons[f][b] / t.wlen[l] + common;
                setC(t.in[f][b][l], std::polar<long double>(amplitudes[l], phase));
            }
        }
    // Flat copy of the whole input, relying on its cells being contiguous from [0][0].
    const std::vector<mirvoCOMPLEX> before(t.in[0][0], t.in[0][0] + t.cells());
    ASSERT_EQ(t.run(), mirvoSUCCESS);

    // The amplitudes sum to 4.6, so the mean is 0.92, and channel 0 must come out as 0.8 * 0.92 =
    // 0.736 with no imaginary part.
    double meanAmp = 0;
    for (double a : amplitudes)
        meanAmp += a / 5;
    for (int f = 0; f < 2; ++f)
        for (int b = 0; b < 2; ++b)
            for (int l = 0; l < 5; ++l) {
                EXPECT_NEAR(t.out[f][b][l].re, amplitudes[l] * meanAmp, 1e-12) << f << b << l;
                EXPECT_NEAR(t.out[f][b][l].im, 0.0, 1e-12) << f << b << l;
            }
    // Compared bytewise: the rotation must go to the output or to a working table, never back into
    // the input.
    EXPECT_EQ(std::memcmp(before.data(), t.in[0][0], t.cells() * sizeof(mirvoCOMPLEX)), 0);
}

TEST(AchromaticPiston, RefusalsLeaveTheOutputUntouched) {
    PistonFixture t(1, 1, 2);
    // Marker values that none of the refused calls below may overwrite.
    t.out[0][0][0] = {5.0, 6.0};
    // A zero dimension fails at the working table with the allocator's
    // message.
    EXPECT_EQ(mirvoCorrect3DVisTableFromAchromaticPiston(t.in, t.out, 1, 0, 2, t.wlen.data(), t.opd,
                                                         t.errMsg),
              mirvoFAILURE);
    EXPECT_STREQ(t.errMsg,
                 "mirvoMultiDimArray.cpp:310: One of the mirvoCOMPLEX 3D-array dimension is null");
    // Missing arrays are refused instead of read.
    struct Case {
        bool in, out, wlen, opd;
    };
    // One argument is missing in each row, so each pointer is shown to be checked by itself.
    const Case cases[] = {{false, true, true, true},
                          {true, false, true, true},
                          {true, true, false, true},
                          {true, true, true, false}};
    for (const Case &c : cases) {
        // Without this, the text left by the previous refusal would satisfy the check.
        std::memset(t.errMsg, 0, sizeof t.errMsg);
        EXPECT_EQ(mirvoCorrect3DVisTableFromAchromaticPiston(
                      c.in ? t.in : nullptr, c.out ? t.out : nullptr, 1, 1, 2,
                      c.wlen ? t.wlen.data() : nullptr, c.opd ? t.opd : nullptr, t.errMsg),
                  mirvoFAILURE);
        EXPECT_STREQ(t.errMsg, "toOiFits.cpp:1262: Visibility, wavelength or piston array NULL");
    }
    EXPECT_EQ(t.out[0][0][0].re, 5.0);
    EXPECT_EQ(t.out[0][0][0].im, 6.0);
}

// ---------------------------------------------------------------------------
// Differential visibility synthesis
// ---------------------------------------------------------------------------

TEST(FakeZircaDiffVis, EqualChannelsGivePhaseZeroAndAmplitudeOne) {
    // The mean of equal channels is the channel value itself, so the ratio is 1 for large, small
    // or negative values alike. Two channels is the smallest count that leaves a reference.
    const Cplx values[] = {{1.0L, 0.0L}, {0.3L, -0.4L}, {-2.0L, 5.0L}, {1e-3L, 1e-3L}};
    for (int nbWlen : {2, 3, 7})
        for (const Cplx &v : values) {
            VisFixture t(1, 1, nbWlen);
            for (int l = 0; l < nbWlen; ++l)
                t.set(0, 0, l, v);
            ASSERT_EQ(t.run(), mirvoSUCCESS);
            for (int l = 0; l < nbWlen; ++l) {
                EXPECT_NEAR(t.entry(0, 0).diffVisPhi[l], 0.0, 1e-15) << v << ' ' << l;
                EXPECT_NEAR(t.entry(0, 0).diffVisAmp[l], 1.0, 1e-14) << v << ' ' << l;
            }
        }
}

// With two channels, each is the whole reference of the other. Amplitudes are 1.5 / 0.6 = 2.5 and
// its inverse 0.4; phases are 0.3 + 0.5 = 0.8 and its opposite.
TEST(FakeZircaDiffVis, TwoChannelsGiveOppositePhasesAndReciprocalAmplitudes) {
    VisFixture t(1, 1, 2);
    const Cplx v0 = std::polar(1.5L, 0.3L);
    const Cplx v1 = std::polar(0.6L, -0.5L);
    t.set(0, 0, 0, v0);
    t.set(0, 0, 1, v1);
    ASSERT_EQ(t.run(), mirvoSUCCESS);
    const VisTableEntry &e = t.entry(0, 0);
    EXPECT_NEAR(e.diffVisPhi[0], 0.8, 1e-14);
    EXPECT_NEAR(e.diffVisPhi[1], -0.8, 1e-14);
    EXPECT_NEAR(e.diffVisAmp[0], 2.5, 1e-14);
    EXPECT_NEAR(e.diffVisAmp[1], 0.4, 1e-14);
    EXPECT_NEAR(e.diffVisAmp[0] * e.diffVisAmp[1], 1.0, 1e-14);
}

TEST(FakeZircaDiffVis, PhaseSlopeMatchesTheClosedForm) {
    // Three channels a exp(i (alpha + beta l)): the middle channel's
    // reference is a exp(i (alpha + beta)) cos(beta), the outer ones'
    // a exp(i (alpha + beta/2 or 3 beta/2)) cos(beta / 2).
    struct Case {
        double alpha, beta;
    };
    // alpha must vanish from the results. beta stays below pi / 2 in size, which keeps cos(beta)
    // positive; beyond that the middle phase would jump by pi.
    const Case cases[] = {{0.0, 0.3}, {2.5, -0.45}, {-1.0, 1.2}};
    for (const Case &c : cases) {
        VisFixture t(1, 1, 3);
        for (int l = 0; l < 3; ++l)
            t.set(0, 0, l, std::polar(0.7L, static_cast<long double>(c.alpha + c.beta * l)));
        ASSERT_EQ(t.run(), mirvoSUCCESS);
        const VisTableEntry &e = t.entry(0, 0);
        // Channel 0 has phase alpha and its reference alpha + 1.5 beta, which leaves -1.5 beta.
        // For beta = 1.2 that is -1.8, still within one turn.
        EXPECT_NEAR(e.diffVisPhi[0], -1.5 * c.beta, 1e-14) << c.beta;
        EXPECT_NEAR(e.diffVisPhi[1], 0.0, 1e-14) << c.beta;
        EXPECT_NEAR(e.diffVisPhi[2], 1.5 * c.beta, 1e-14) << c.beta;
        EXPECT_NEAR(e.diffVisAmp[0], 1 / std::cos(c.beta / 2), 1e-14) << c.beta;
        EXPECT_NEAR(e.diffVisAmp[1], 1 / std::cos(c.beta), 1e-14) << c.beta;
        EXPECT_NEAR(e.diffVisAmp[2], 1 / std::cos(c.beta / 2), 1e-14) << c.beta;
    }
}

TEST(FakeZircaDiffVis, EveryEntryMatchesAnIndependentComputation) {
    // Two frames x three baselines, six channels, each entry its own phase
    // slope, curvature, amplitudes and variances (small enough for the
    // abacus's linear branch, so the phase error is the standard deviation).
    const int nbFrames = 2, nbBases = 3, nbWlen = 6;
    VisFixture t(nbFrames, nbBases, nbWlen);
    std::vector<std::vector<Channel>> expected;
    for (int f = 0; f < nbFrames; ++f)
        for (int b = 0; b < nbBases; ++b) {
            std::vector<Channel> channels;
            const long double slope = 0.15L * (1 + f) - 0.2L * b;
            for (int l = 0; l < nbWlen; ++l) {
                const long double amp = 0.5L + 0.05L * l * (b + 1) + 0.1L * f;
                const long double phase = -0.3L + slope * l + 0.02L * l * l;
                // The two parts get different variances, so that mixing them up between channels
                // or entries changes the result. At f = 1, b = 2, l = 5 they are 1.1e-3 and
                // 2.7e-4.
                const double varRe = 1e-4 * (1 + l + 2 * b + f);
                const double varIm = 3e-5 * (2 + l * f + b);
                channels.push_back({std::polar(amp, phase), varRe, varIm});
                t.set(f, b, l, channels.back().v, varRe, varIm);
            }
            // Pushed in frame, then baseline order, which the index f * nbBases + b below depends
            // on.
            expected.push_back(channels);
        }
    ASSERT_EQ(t.run(), mirvoSUCCESS);
    for (int f = 0; f < nbFrames; ++f)
        for (int b = 0; b < nbBases; ++b)
            for (int l = 0; l < nbWlen; ++l) {
                const Outputs want = expectedOutputs(expected[f * nbBases + b], l);
                // Guards the premise of the comparison: below 0.1 the abacus returns its input, so
                // phiErr may be compared with the plain standard deviation.
                ASSERT_LT(want.phiErr, 0.1);
                expectNear(outputsOf(t.entry(f, b), l), want,
                           "entry " + std::to_string(f) + "," + std::to_string(b) + " channel " +
                               std::to_string(l));
            }
}

TEST(FakeZircaDiffVis, AFlaggedOrBlankChannelIsAsIfAbsent) {
    // Four channels with channel 2 flagged (or its real part blank), against
    // the same entry without channel 2.
    const Cplx values[] = {{0.9L, 0.2L}, {0.7L, -0.1L}, {-30.0L, 12.0L}, {0.5L, 0.45L}};
    // The dropped channel has by far the largest value and variance, so any leak into the others
    // is plain to see.
    const double vars[] = {1e-3, 2e-3, 5.0, 4e-3};
    VisFixture without(1, 1, 3);
    // Channels 0, 1 and 3 are packed into 0, 1 and 2. The last one therefore has wavelength 2075
    // in one record and 2050 in the other, and the results must agree all the same.
    const int kept[] = {0, 1, 3};
    for (int i = 0; i < 3; ++i)
        without.set(0, 0, i, values[kept[i]], vars[kept[i]]);
    ASSERT_EQ(without.run(), mirvoSUCCESS);

    // Both ways to exclude a channel are tried: a flag with a valid value, and a blank real part
    // without a flag.
    for (bool byFlag : {true, false}) {
        VisFixture t(1, 1, 4);
        for (int l = 0; l < 4; ++l)
            t.set(0, 0, l, values[l], vars[l]);
        if (byFlag)
            t.entry(0, 0).flag[2] = 1;
        else
            t.entry(0, 0).vis[2].re = BlankValue;
        ASSERT_EQ(t.run(), mirvoSUCCESS);
        for (int i = 0; i < 3; ++i) {
            const Outputs got = outputsOf(t.entry(0, 0), kept[i]);
            const Outputs want = outputsOf(without.entry(0, 0), i);
            EXPECT_DOUBLE_EQ(got.amp, want.amp) << byFlag << ' ' << kept[i];
            EXPECT_DOUBLE_EQ(got.ampErr, want.ampErr) << byFlag << ' ' << kept[i];
            EXPECT_DOUBLE_EQ(got.phi, want.phi) << byFlag << ' ' << kept[i];
            EXPECT_DOUBLE_EQ(got.phiErr, want.phiErr) << byFlag << ' ' << kept[i];
        }
        expectBlank(t.entry(0, 0), 2);
    }
}

TEST(FakeZircaDiffVis, ErrorsFromTheVariances) {
    struct Case {
        const char *what;
        double var;
        bool phiErrBlank;
    };
    const Case cases[] = {
        {"zero variances give zero errors", 0.0, false},
        {"small variances: linear branch", 1e-4, false},
        {"large variances: beyond the abacus", 10.0, true},
        // Two channels on the hyperbola, the third beyond the abacus.
        {"variances on the hyperbola: the phase error stops at pi", 0.876096, false},
    };
    const Cplx values[] = {{1.0L, 0.1L}, {0.8L, -0.2L}, {1.1L, 0.3L}};
    for (const Case &c : cases) {
        VisFixture t(1, 1, 3);
        std::vector<Channel> channels;
        // Both parts get c.var here too, matching what the four-argument set() writes.
        for (int l = 0; l < 3; ++l) {
            t.set(0, 0, l, values[l], c.var);
            channels.push_back({values[l], c.var, c.var});
        }
        ASSERT_EQ(t.run(), mirvoSUCCESS) << c.what;
        for (int l = 0; l < 3; ++l) {
            const VisTableEntry &e = t.entry(0, 0);
            const Outputs want = expectedOutputs(channels, l);
            if (c.var == 0.0) {
                // Exactly zero, not merely small: no rounding may creep in when the variances are
                // zero.
                EXPECT_EQ(e.diffVisAmpErr[l], 0.0) << c.what;
                EXPECT_EQ(e.diffVisPhiErr[l], 0.0) << c.what;
            }
            EXPECT_NEAR(e.diffVisAmpErr[l], want.ampErr, 1e-12 * want.ampErr) << c.what;
            if (c.phiErrBlank) {
                // Confirms that the case is what it claims to be, with the error of every channel
                // past the end of the abacus.
                ASSERT_GT(want.ampErr, piOverSqrt3);
            }
            if (want.ampErr > piOverSqrt3) {
                // Judged per channel. With variance 0.876096 the errors are about 1.805, 1.752 and
                // 1.901, so just the third exceeds 1.8138 and is blank.
                EXPECT_EQ(e.diffVisPhiErr[l], BlankValue) << c.what;
            } else if (want.ampErr > abacusHyperbolaStart) {
                // The hyperbola is already near 9.92 where it starts, above pi, so each phase
                // error on it is cut to pi. The stored value is the constant itself, hence the
                // exact comparison.
                EXPECT_EQ(e.diffVisPhiErr[l], pi) << c.what;
            } else {
                // Reached with variances 0 and 1e-4, whose errors (about 0.019 for the latter) lie
                // in the linear branch.
                EXPECT_NEAR(e.diffVisPhiErr[l], want.ampErr, 1e-12 * want.ampErr) << c.what;
            }
        }
    }
}

TEST(FakeZircaDiffVis, NothingToMeasureIsBlank) {
    struct Case {
        const char *what;
        int nbWlen;
        std::vector<Cplx> values;
        std::vector<int> flags;
        std::vector<bool> blank; // expected blank outputs
    };
    const Case cases[] = {
        {"a single channel has no reference", 1, {{1.0L, 0.5L}}, {0}, {true}},
        {"one valid channel of three", 3, {{1, 0}, {2, 1}, {3, 0}}, {1, 0, 1}, {true, true, true}},
        {"all channels flagged", 3, {{1, 0}, {2, 1}, {3, 0}}, {1, 1, 1}, {true, true, true}},
        {"the others of channel 2 cancel",
         3,
         {{1, 0}, {-1, 0}, {5, 0}},
         {0, 0, 0},
         {false, false, true}},
        {"a zero mean makes every reference zero", 2, {{1, 1}, {-1, -1}}, {0, 0}, {true, true}},
    };
    for (const Case &c : cases) {
        VisFixture t(1, 1, c.nbWlen);
        for (int l = 0; l < c.nbWlen; ++l) {
            t.set(0, 0, l, c.values[l], 1e-3);
            // Flags are written after the values, so a flagged channel still holds a usable number
            // that must be ignored.
            t.entry(0, 0).flag[l] = c.flags[l];
        }
        ASSERT_EQ(t.run(), mirvoSUCCESS) << c.what;
        for (int l = 0; l < c.nbWlen; ++l) {
            const Outputs got = outputsOf(t.entry(0, 0), l);
            if (c.blank[l]) {
                expectBlank(t.entry(0, 0), l);
            } else {
                // The blank must stay local: in the cancelling case channels 0 and 1 keep real,
                // finite results while channel 2 has none.
                EXPECT_NE(got.amp, BlankValue) << c.what << ' ' << l;
                EXPECT_TRUE(std::isfinite(got.amp) && std::isfinite(got.phi) &&
                            std::isfinite(got.ampErr) && std::isfinite(got.phiErr))
                    << c.what << ' ' << l;
            }
        }
    }
    // The cancelling case by hand: channel 0's reference is the mean of -1
    // and 5, that is 2; channel 1's is 3.
    VisFixture t(1, 1, 3);
    t.set(0, 0, 0, {1, 0});
    t.set(0, 0, 1, {-1, 0});
    t.set(0, 0, 2, {5, 0});
    ASSERT_EQ(t.run(), mirvoSUCCESS);
    EXPECT_NEAR(t.entry(0, 0).diffVisAmp[0], 0.5, 1e-15);
    EXPECT_NEAR(t.entry(0, 0).diffVisPhi[0], 0.0, 1e-15);
    EXPECT_NEAR(t.entry(0, 0).diffVisAmp[1], 1.0 / 3.0, 1e-15);
    // The phase of a negative real number is plus or minus pi depending on the sign of a zero
    // imaginary part, so just the size is checked.
    EXPECT_NEAR(std::abs(t.entry(0, 0).diffVisPhi[1]), pi, 1e-15);
}

TEST(FakeZircaDiffVis, OnlyTheFourDifferentialFieldsChange) {
    VisFixture t(2, 2, 4);
    for (int f = 0; f < 2; ++f)
        for (int b = 0; b < 2; ++b)
            for (int l = 0; l < 4; ++l)
                t.set(f, b, l, std::polar(1.0L + 0.1L * l, 0.2L * l * (f + 1) - b), 1e-3 * l);
    // A flag other than 1, to show that a nonzero value of another kind excludes the channel too.
    t.entry(1, 0).flag[3] = 4;
    const auto before = snapshot(t.vis, t.wave, false);
    ASSERT_EQ(t.run(), mirvoSUCCESS);
    // The entry table is part of the snapshot, so the pointers to the differential arrays must
    // also be the same: results are written in place.
    EXPECT_EQ(snapshot(t.vis, t.wave, false), before);
    for (int i = 0; i < 4; ++i)
        for (int l = 0; l < 4; ++l) {
            const Outputs got = outputsOf(t.vis.table[i], l);
            // No field may keep the sentinel, not even in the flagged channel, which has to be
            // blanked and not skipped.
            EXPECT_NE(got.amp, VisFixture::untouched) << i << ' ' << l;
            EXPECT_NE(got.ampErr, VisFixture::untouched) << i << ' ' << l;
            EXPECT_NE(got.phi, VisFixture::untouched) << i << ' ' << l;
            EXPECT_NE(got.phiErr, VisFixture::untouched) << i << ' ' << l;
        }
    expectBlank(t.entry(1, 0), 3);
}

TEST(FakeZircaDiffVis, RefusalsLeaveTheRecordsUnchanged) {
    enum Breakage { ZeroFrames, ZeroBases, ZeroChannels, NoTable, NoWindow, ShortWave, NoWlen };
    struct Case {
        const char *what;
        Breakage breakage;
        const char *message;
    };
    const Case cases[] = {
        {"zero frames", ZeroFrames, "toOiFits.cpp:1131: Allocation of cNopTable failed"},
        {"zero baselines", ZeroBases, "toOiFits.cpp:1131: Allocation of cNopTable failed"},
        {"zero channels", ZeroChannels, "toOiFits.cpp:1131: Allocation of cNopTable failed"},
        {"no entry table", NoTable, "mirvoMultiDimArray.cpp:372: Array to wrap NULL"},
        {"an entry without its phase array", NoWindow,
         "toOiFits.cpp:1194: Per-channel array of a Vis entry NULL"},
        {"fewer wavelengths than channels", ShortWave,
         "toOiFits.cpp:1201: Fewer wavelengths than Vis channels"},
        {"no wavelength array", NoWlen, "toOiFits.cpp:1201: Fewer wavelengths than Vis channels"},
    };
    for (const Case &c : cases) {
        VisFixture t(2, 3, 4);
        for (int l = 0; l < 4; ++l)
            t.set(1, 2, l, std::polar(1.0L, 0.1L * l), 1e-3);
        const auto before = snapshot(t.vis, t.wave);
        // Copies of the headers alone. The tables behind the pointers are not duplicated, so the
        // restore further down cannot hide a change made in them.
        const Vis savedVis = t.vis;
        const Wavelength savedWave = t.wave;
        // Read before the switch, since one case clears the table pointer that leads to it.
        double *const savedPhi = t.vis.table[4].diffVisPhi;
        switch (c.breakage) {
        case ZeroFrames:
            t.vis.nbFrames = 0;
            break;
        case ZeroBases:
            t.vis.nbBases = 0;
            break;
        case ZeroChannels:
            t.vis.nbWlen = 0;
            break;
        case NoTable:
            t.vis.table = nullptr;
            break;
        case NoWindow:
            // Entry 4 and not the first, so a check of entry 0 alone would not find it.
            t.vis.table[4].diffVisPhi = nullptr;
            break;
        case ShortWave:
            t.wave.nbWlen = 3;
            break;
        case NoWlen:
            t.wave.wlen = nullptr;
            break;
        }
        // The message must replace old text: one that was appended or left alone fails the
        // comparison.
        std::strcpy(t.errMsg, "previous text");
        EXPECT_EQ(t.run(), mirvoFAILURE) << c.what;
        EXPECT_STREQ(t.errMsg, c.message) << c.what;

        // Put the broken field back: every other byte is as it was.
        t.vis = savedVis;
        // The headers go back before table[4] is touched, because the table pointer may be null
        // until then. The snapshot and the destructor need the true sizes and pointers as well.
        t.wave = savedWave;
        t.vis.table[4].diffVisPhi = savedPhi;
        EXPECT_EQ(snapshot(t.vis, t.wave), before) << c.what;
    }
}

TEST(FakeZircaDiffVis, MissingRecordsAreRefused) {
    VisFixture t(1, 1, 2);
    EXPECT_EQ(mirvoFakeZircaDiffVis(nullptr, &t.wave, t.errMsg), mirvoFAILURE);
    EXPECT_STREQ(t.errMsg, "toOiFits.cpp:1124: Vis or Wavelength record NULL");
    // Cleared because both refusals give the same text, and the second must write it anew.
    std::memset(t.errMsg, 0, sizeof t.errMsg);
    EXPECT_EQ(mirvoFakeZircaDiffVis(&t.vis, nullptr, t.errMsg), mirvoFAILURE);
    EXPECT_STREQ(t.errMsg, "toOiFits.cpp:1124: Vis or Wavelength record NULL");
    // The second call did receive a valid Vis record and must still refuse before writing to it.
    EXPECT_EQ(t.entry(0, 0).diffVisAmp[0], VisFixture::untouched);
}

#endif

} // namespace
