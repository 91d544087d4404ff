// The fit's evaluation at the distinct points of the data: which rows read
// which point (counted by hand on small coverages), the symmetry the
// triangles' third baselines rely on, residuals and Jacobians read from one
// pass equal bit for bit to those computed row by row, and the samplers'
// chi2 whitened as the fit whitens it.
#include "fit/fit.h"
#include "fit/probes.h"
#include "fit/team.h"
#include "mirvo/model.h"
#include "model/composite.h"
#include "model/kinds.h"
#include "support/fit_parameters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <string>
#include <thread>

namespace {

using namespace mirvo::fit;
using mirvo::model::lawSlot;
using mirvo::testing::component;
using mirvo::testing::fixed;
using mirvo::testing::freeAt;
using Complex = std::complex<double>;

constexpr double wavelength = 2.2e-6;

// Compares the stored bytes, so +0 and -0 differ and a NaN equals an identical NaN, where == would
// say the opposite in both cases.
bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Lists one row per measurement in a fixed order: V2, |V|, closure phases, then triple amplitudes.
// The expected conjugate lists below are matched to closure rows by this order, so a case with
// both kinds of closure gives its phases first.
std::vector<Row> rowsOf(const DataSet &data) {
    std::vector<Row> rows;
    for (std::size_t i = 0; i < data.vis2.size(); ++i)
        rows.push_back({vis2, static_cast<int>(i)});
    for (std::size_t i = 0; i < data.visAmp.size(); ++i)
        rows.push_back({visAmp, static_cast<int>(i)});
    for (std::size_t i = 0; i < data.t3Phi.size(); ++i)
        rows.push_back({t3Phi, static_cast<int>(i)});
    for (std::size_t i = 0; i < data.t3Amp.size(); ++i)
        rows.push_back({t3Amp, static_cast<int>(i)});
    return rows;
}

// Coordinates are small integers, so that u1 + u2 is exact and a third
// baseline meets the negative of a measured one bit for bit.
TEST(FitProbes, EachDistinctPointOnceAndTheThirdBaselineAsAConjugate) {
    struct Case {
        const char *name;
        DataSet data;
        bool band;
        // Counted over all rows together: equal points count once, and a leg that is the negative
        // of a point already in the table reads that point's conjugate and adds nothing.
        std::size_t probes;
        // Per closure row, whether each leg reads a conjugate.
        std::vector<std::array<bool, 3>> conjugates;
    };
    // The same (u, v) at a second wavelength is another spatial frequency, so w2 must add points
    // even when the baseline repeats.
    const double w = wavelength, w2 = 2.0e-6;
    // The last case counts 8 as follows. The first triangle gives (30, 40), (-10, -30) and the
    // third baseline (-20, -10). The second shares (30, 40) and adds (5, 5) and (-35, -45), making
    // 5. The third repeats the first in the channel w2, where nothing can be shared, and adds 3.
    // None of the points is the negative of another, so no leg is a conjugate.
    const std::vector<Case> cases = {
        {"V2 and |V| of one point",
         {{{30, 40, w, 0.5, 0.1}}, {{30, 40, w, 0.7, 0.1}}, {}, {}, {}},
         false,
         1,
         {}},
        {"one point in two channels",
         {{{30, 40, w, 0.5, 0.1}, {30, 40, w2, 0.5, 0.1}}, {}, {}, {}, {}},
         false,
         2,
         {}},
        {"bandwidths tell points apart only when the band is averaged",
         {{{30, 40, w, 0.5, 0.1, 1e-8}}, {{30, 40, w, 0.7, 0.1, 2e-8}}, {}, {}, {}},
         true,
         2,
         {}},
        {"bandwidths ignored without the band",
         {{{30, 40, w, 0.5, 0.1, 1e-8}}, {{30, 40, w, 0.7, 0.1, 2e-8}}, {}, {}, {}},
         false,
         1,
         {}},
        // Stations at 0, (30, 40), (20, 10): baselines ab (30, 40), bc
        // (-10, -30), ac (20, 10); the triangle's third baseline is -(ac).
        {"a triangle on measured baselines",
         {{{30, 40, w, 0.5, 0.1}, {-10, -30, w, 0.5, 0.1}, {20, 10, w, 0.5, 0.1}},
          {},
          {{30, 40, -10, -30, w, 10.0, 1.0}},
          {{30, 40, -10, -30, w, 0.2, 0.1}},
          {}},
         false,
         3,
         {{false, false, true}, {false, false, true}}},
        {"a triangle read the other way round",
         {{{30, 40, w, 0.5, 0.1}}, {}, {{-30, -40, 50, 60, w, 10.0, 1.0}}, {}, {}},
         false,
         3,
         {{true, false, false}}},
        {"two triangles sharing a baseline, one channel apart",
         {{},
          {},
          {{30, 40, -10, -30, w, 1.0, 1.0},
           {30, 40, 5, 5, w, 1.0, 1.0},
           {30, 40, -10, -30, w2, 1.0, 1.0}},
          {},
          {}},
         false,
         8,
         {{false, false, false}, {false, false, false}, {false, false, false}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Row> rows = rowsOf(c.data);
        const ProbeTable table(c.data, rows, c.band);
        EXPECT_EQ(table.size(), c.probes);
        // Counts closure rows only, since the conjugate lists hold no entry for V2 and |V| rows.
        std::size_t closure = 0;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            if (rows[r].observable == vis2 || rows[r].observable == visAmp) continue;
            // Stops the test before a list shorter than the closure rows is read past its end.
            ASSERT_LT(closure, c.conjugates.size());
            for (int b = 0; b < 3; ++b)
                EXPECT_EQ(table.leg(r, b).conjugate, c.conjugates[closure][b])
                    << "closure row " << closure << " leg " << b;
            ++closure;
        }
    }
}

// Every kind, off centre and at the centre, with laws on the flux and the
// shape, at one wavelength and averaged over a band: V(-u, -v) is conj V(u,
// v) to the last bit, with the model's +0 for the imaginary part of a
// centred symmetric source at both points; derivatives equal as numbers
// (a zero's sign aside), so that reading a third baseline as a conjugate
// changes no residual.
TEST(FitProbes, NegatedFrequencyGivesTheConjugateBitForBit) {
    // One generator feeds every kind in turn, so adding a kind or a draw shifts the values that
    // all later kinds are tested with.
    std::mt19937 random(7);
    const auto uniform = [&](double a, double b) {
        return std::uniform_real_distribution<double>(a, b)(random);
    };
    for (const mirvo::ComponentKind &kind : mirvo::componentKindTable)
        for (const bool centred : {false, true}) {
            // Each kind is paired with a second source of kind 4, so that the symmetry is tested
            // on a sum of components and not on a single one.
            std::vector<int> kinds = {kind.code, 4};
            std::vector<mirvo::model::Laws> laws(2);
            // The flux of the first source follows a power law about 2.0 um and its first shape
            // parameter a blackbody law, which makes the derivatives pass through the laws as
            // well.
            laws[0][0].power = true;
            laws[0][0].refWavelength = 2.0;
            // A kind without shape parameters has nothing in slot 3 for a law to act on, so the
            // law stays off there.
            laws[0][1].blackbody = kind.shapeCount > 0;
            std::vector<mirvo::model::Parameters> par(2);
            par[0].fill(0.0);
            par[1].fill(0.0);
            par[0][0] = centred ? 0.0 : uniform(-3, 3);
            par[0][1] = centred ? 0.0 : uniform(-3, 3);
            par[0][2] = 0.8;
            for (int k = 0; k < kind.shapeCount; ++k) {
                const std::string key = kind.shapeKeys[k];
                // A general range first, then narrower ones by key. Every shape parameter takes
                // this draw even if a later line replaces it.
                double value = uniform(0.5, 4.0);
                if (key == "pa") value = uniform(-180, 180);
                // Two such coefficients add up to less than 0.8, so their sum stays below 1.
                if (key == "linear" || key == "quadratic") value = uniform(0.0, 0.4);
                if (key == "ratio") value = uniform(0.1, 0.9);
                // A fraction of the first shape parameter, which must therefore have been drawn
                // already: with par[0][3] = 2.0 the inner diameter falls between 0.4 and 1.6 and
                // stays below it.
                if (key == "inner_diameter") value = uniform(0.2, 0.8) * par[0][3];
                par[0][3 + k] = value;
            }
            par[0][lawSlot(2, mirvo::model::lawIndex)] = -1.5;
            par[0][lawSlot(3, mirvo::model::lawTemperature)] = 3000.0;
            par[1][0] = centred ? 0.0 : 1.2;
            par[1][1] = centred ? 0.0 : -0.4;
            par[1][2] = 1.0;
            par[1][3] = 1.1;
            const mirvo::model::Composite composite(kinds, &::model_, laws);
            constexpr int n = mirvo::model::allParameters;
            // Gives each parameter of both sources a derivative column of its own: the first
            // source fills columns 0 to n - 1, the second n to 2n - 1. No two derivatives are
            // added into one column, where opposite errors could cancel.
            std::vector<mirvo::model::Slots> all(2);
            for (int k = 0; k < n; ++k) {
                all[0][k] = k;
                all[1][k] = n + k;
            }
            const int count = 2 * n;
            for (int i = 0; i < 50; ++i) {
                SCOPED_TRACE(std::string(kind.name) + (centred ? " centred" : "") + " point " +
                             std::to_string(i));
                const double u = uniform(-200, 200), v = uniform(-200, 200);
                const double w = uniform(1.5e-6, 2.4e-6);
                // The factor is pi / (180 * 3600 * 1000), one milliarcsecond in radians, so u *
                // scale is in cycles per milliarcsecond. Rounding to nearest is symmetric about
                // zero, so -u * scale is the exact negative of u * scale and any difference found
                // below arises in the model.
                const double scale = 4.84813681109536e-9 / w;
                std::vector<Complex> dPlus(count), dMinus(count);
                const Complex plus = composite.visibility(par, u * scale, v * scale, w, all.data(),
                                                          dPlus.data(), count);
                const Complex minus = composite.visibility(par, -u * scale, -v * scale, w,
                                                           all.data(), dMinus.data(), count);
                // The averaged form takes the baseline in metres and is given the wavelength and
                // bandwidth apart, so u and v go in unscaled. The band is w / 30, about 7.3e-8 m
                // at 2.2 um.
                const mirvo::model::TrackPoint at{u, v, 1.0}, opposite{-u, -v, 1.0};
                std::vector<Complex> bPlus(count), bMinus(count);
                const Complex bandPlus =
                    composite.averaged(par, &at, 1, w, w / 30, all.data(), bPlus.data(), count);
                const Complex bandMinus = composite.averaged(par, &opposite, 1, w, w / 30,
                                                             all.data(), bMinus.data(), count);
                // An imaginary part of zero must come back with the very same bits, so +0 against
                // -0 fails. Any other imaginary part must differ in its sign bit alone.
                const auto expectMirrored = [](Complex a, Complex b, const char *what) {
                    EXPECT_TRUE(sameBits(a.real(), b.real()) &&
                                sameBits(a.imag(), a.imag() == 0 ? b.imag() : -b.imag()))
                        << what << ": " << a << " against " << b;
                };
                // Here == is meant: +0 and -0 pass as equal, while a NaN on either side fails.
                const auto expectConjugate = [](Complex a, Complex b, const char *what) {
                    EXPECT_TRUE(a.real() == b.real() && a.imag() == -b.imag())
                        << what << ": " << a << " against " << b;
                };
                expectMirrored(plus, minus, "value");
                expectMirrored(bandPlus, bandMinus, "band's value");
                for (int k = 0; k < count; ++k) {
                    expectConjugate(dPlus[k], dMinus[k], "derivative");
                    expectConjugate(bPlus[k], bMinus[k], "band's derivative");
                }
            }
        }
}

// A small night: four stations, three hour angles, three channels, with
// every observable; triangles on the measured baselines, whose third
// baselines mostly miss the measured ones by a rounding, as in files.
DataSet smallNight(double bandwidth) {
    // The six station pairs over three hour angles and three channels give 54 V2 and 54 |V|
    // points, and the four triangles give 36 closure phases and 36 triple amplitudes, before the
    // extra triangle at the end.
    const double stations[4][2] = {{0.0, 0.0}, {41.3, 17.9}, {-22.6, 58.1}, {70.4, -35.2}};
    DataSet data;
    std::mt19937 random(3);
    std::uniform_real_distribution<double> value(0.1, 0.9), phase(-30, 30);
    for (int h = 0; h < 3; ++h) {
        const double angle = 0.3 * h, c = std::cos(angle), s = std::sin(angle);
        // The baseline from station a to station b, turned by the hour angle and with v shortened
        // by 0.8. As a difference of positions it satisfies uv(a, b) + uv(b, d) = uv(a, d), but
        // only up to rounding.
        const auto uv = [&](int a, int b) {
            const double e = stations[b][0] - stations[a][0], n = stations[b][1] - stations[a][1];
            return std::array<double, 2>{c * e - s * n, 0.8 * (s * e + c * n)};
        };
        for (int ch = 0; ch < 3; ++ch) {
            const double w = (2.0 + 0.1 * ch) * 1e-6;
            for (int a = 0; a < 4; ++a)
                for (int b = a + 1; b < 4; ++b) {
                    const auto [u, v] = uv(a, b);
                    data.vis2.push_back({u, v, w, value(random), 0.05, bandwidth});
                    data.visAmp.push_back({u, v, w, value(random), 0.05, bandwidth});
                }
            for (int a = 0; a < 4; ++a)
                for (int b = a + 1; b < 4; ++b)
                    for (int d = b + 1; d < 4; ++d) {
                        // With a < b < d the legs ab and bd are both measured pairs, and the third
                        // baseline is the negative of the measured ad, apart from rounding.
                        const auto [u1, v1] = uv(a, b);
                        const auto [u2, v2] = uv(b, d);
                        data.t3Phi.push_back({u1, v1, u2, v2, w, phase(random), 2.0, bandwidth});
                        data.t3Amp.push_back({u1, v1, u2, v2, w, value(random), 0.05, bandwidth});
                    }
        }
    }
    // One triangle whose third baseline is a measured one, negated, bit
    // for bit.
    const BaselinePoint &ab = data.vis2[0], &bc = data.vis2[3];
    data.vis2.push_back({ab.u + bc.u, ab.v + bc.v, ab.wavelength, 0.3, 0.05, bandwidth});
    data.t3Phi.push_back({ab.u, ab.v, bc.u, bc.v, ab.wavelength, 5.0, 2.0, bandwidth});
    return data;
}

// The row-by-row residuals serve as the reference and the single pass must reproduce them exactly.
// Bits are compared, not values within a tolerance, so a change in the order of the arithmetic on
// either side is enough to fail.
TEST(FitProbes, ResidualsAndJacobianFromOnePassAreThoseOfEachRow) {
    // Fixed and free parameters are mixed so that Jacobian columns and parameter positions do not
    // coincide: this source has six parameters but three columns, and with the disk's four the
    // Jacobian has seven.
    Component binary =
        component(12, {fixed(0), fixed(0), fixed(1), freeAt(0.4), freeAt(6.5), freeAt(70.0)});
    Component disk = component(4, {freeAt(1.5), freeAt(-2.0), freeAt(0.6), freeAt(1.2)});
    // The same disk with a law on its flux, whose free index adds a fifth column for this source.
    Component chromatic = disk;
    chromatic.laws[0].power = true;
    chromatic.laws[0].refWavelength = 2.0;
    chromatic.parameters[lawSlot(2, mirvo::model::lawIndex)] = freeAt(-1.2);
    Component ellipse =
        component(2, {freeAt(0.3), fixed(0.1), freeAt(0.5), freeAt(2.0), freeAt(1.0), freeAt(30)});
    struct Case {
        const char *name;
        Model model;
        Smearing smearing;
        double bandwidth;
        bool correlated;
        bool v2Alone = false; // each row its own point, without looking
    };
    // The band of width 0 asks for averaging where there is no width to average over, which must
    // still agree with the reference to the bit.
    const Case cases[] = {
        {"binary", Model{{binary}}, Smearing::none, 0.0, false},
        {"binary and a disk", Model{{binary, disk}}, Smearing::none, 0.0, false},
        {"ellipse and a chromatic disk", Model{{binary, ellipse, chromatic}}, Smearing::none, 0.0,
         false},
        {"band averaged", Model{{binary, disk}}, Smearing::band, 4e-8, false},
        {"band of width 0", Model{{binary, disk}}, Smearing::band, 0.0, false},
        {"correlated points", Model{{binary, disk}}, Smearing::none, 0.0, true},
        {"V2 alone, correlated, band averaged", Model{{binary, disk}}, Smearing::band, 4e-8, true,
         true},
        {"V2 alone", Model{{binary, chromatic}}, Smearing::none, 0.0, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Built afresh for each case, because the lines below drop observables and add
        // correlations.
        DataSet data = smallNight(c.bandwidth);
        if (c.v2Alone) data = DataSet{data.vis2, {}, {}, {}, {}};
        // The matrix is written row by row in the order its points are named. In the three-point
        // group below, closure phase 1 and V2 point 4 correlate by 0.3, the two phases by -0.2,
        // and V2 point 4 with phase 0 by 0.4. That order is not the order of the rows, so members
        // have to be found by observable and index. With V2 alone there are no phases to name,
        // hence the separate pair.
        if (c.correlated && c.v2Alone)
            data.correlated.push_back({{{vis2, 3}, {vis2, 7}}, {1.0, 0.5, 0.5, 1.0}});
        else if (c.correlated)
            data.correlated.push_back({{{t3Phi, 1}, {vis2, 4}, {t3Phi, 0}},
                                       {1.0, 0.3, -0.2, 0.3, 1.0, 0.4, -0.2, 0.4, 1.0}});
        std::vector<double> jacobian, expectedJacobian;
        const std::vector<double> expected =
            residuals(data, c.model, &expectedJacobian, c.smearing);
        // Starts false so that the check below proves the call set it. If the residuals had been
        // obtained some other way, their equality with the reference would say nothing about the
        // pass.
        bool fromPass = false;
        const std::vector<double> r =
            residualsFromProbes(data, c.model, &jacobian, c.smearing, fromPass);
        EXPECT_TRUE(fromPass);
        // The loops below index both arrays by the first one's size, so unequal sizes must end the
        // test here.
        ASSERT_EQ(r.size(), expected.size());
        ASSERT_EQ(jacobian.size(), expectedJacobian.size());
        for (std::size_t i = 0; i < r.size(); ++i)
            EXPECT_TRUE(sameBits(r[i], expected[i]))
                << "residual " << i << ": " << r[i] << " against " << expected[i];
        for (std::size_t i = 0; i < jacobian.size(); ++i)
            EXPECT_TRUE(sameBits(jacobian[i], expectedJacobian[i]))
                << "Jacobian entry " << i << ": " << jacobian[i] << " against "
                << expectedJacobian[i];
        // Without a Jacobian to fill, the values must still be the same to the bit, so a caller
        // may leave the derivatives out without changing its residuals.
        const std::vector<double> values =
            residualsFromProbes(data, c.model, nullptr, c.smearing, fromPass);
        for (std::size_t i = 0; i < r.size(); ++i)
            EXPECT_TRUE(sameBits(values[i], expected[i])) << "value-only residual " << i;
    }
}

// Two V^2 points of correlation rho and one independent: the generalised
// chi2 is (r0^2 - 2 rho r0 r1 + r1^2) / (1 - rho^2) + r2^2, r the
// residuals over the errors, whatever the walkers' number and threads.
TEST(FitLikelihood, WhitensCorrelatedPointsAsTheFitDoes) {
    // Only the disk's first parameter is free, so a walker is a single number and xs holds one
    // entry per walker.
    Model model;
    model.components = {component(1, {fixed(0), fixed(0), fixed(1)}),
                        component(4, {freeAt(2.0, -50, 50), fixed(1.0), fixed(0.5), fixed(1.5)})};
    DataSet data;
    for (double b : {10.0, 30.0, 60.0})
        data.vis2.push_back({b, 0.3 * b, wavelength, 0.4, 0.05});
    data.t3Phi.push_back({10.0, 3.0, 20.0, 6.0, wavelength, 4.0, 2.0});
    const double rho = 0.6;
    DataSet correlated = data;
    // The pair is the last and the first V2 point, neither adjacent nor in data order, so
    // whitening that assumed neighbouring rows would show.
    correlated.correlated.push_back({{{vis2, 2}, {vis2, 0}}, {1.0, rho, rho, 1.0}});
    // Four walkers do not divide evenly among three threads, so the shares of work are unequal in
    // the second round.
    const std::vector<double> xs = {2.0, -1.0, 3.5, 0.25};
    for (int threads : {1, 3}) {
        mirvo::Error error;
        const auto like = Likelihood::make(correlated, model, Smearing::none, threads, error);
        ASSERT_TRUE(like) << error.message;
        std::vector<double> out(xs.size());
        like->chi2(xs.data(), xs.size(), out.data());
        for (std::size_t w = 0; w < xs.size(); ++w) {
            Model at = model;
            at.components[1].parameters[0].value = xs[w];
            // Taken from the data without the correlation, so these are plain differences over
            // errors and the formula below does all the whitening. Entries 0 to 2 are the V2
            // points and entry 3 is the closure phase.
            const std::vector<double> r = residuals(data, at);
            // The inverse of the 2 x 2 correlation matrix written out. With rho = 0.6 and both
            // residuals 1, the pair contributes (1 - 1.2 + 1) / 0.64 = 1.25 instead of the 2 it
            // would give if independent.
            const double expected =
                (r[2] * r[2] - 2 * rho * r[2] * r[0] + r[0] * r[0]) / (1 - rho * rho) +
                r[1] * r[1] + r[3] * r[3];
            // Relative to the expected value, since the two sides round differently and cannot be
            // compared bit for bit.
            EXPECT_NEAR(out[w], expected, 1e-12 * expected) << "x " << xs[w];
        }
    }
}

// Calls from several threads at once on one likelihood (a sampler's
// thread pool calling walker by walker) give each walker's chi2 as a call
// on its own does.
TEST(FitLikelihood, CallsFromSeveralThreadsAtOnceGiveTheirOwnValues) {
    Model model;
    model.components = {component(1, {fixed(0), fixed(0), fixed(1)}),
                        component(4, {freeAt(2.0, -50, 50), fixed(1.0), fixed(0.5), fixed(1.5)})};
    const DataSet data = smallNight(0.0);
    mirvo::Error error;
    const auto like = Likelihood::make(data, model, Smearing::none, 4, error);
    ASSERT_TRUE(like) << error.message;
    std::vector<double> xs;
    // The 64 values run from -3.0 to 3.3, inside the parameter's bounds, and differ from each
    // other, so that a result stored for the wrong walker can be noticed.
    for (int w = 0; w < 64; ++w)
        xs.push_back(-3.0 + 0.1 * w);
    std::vector<double> alone(xs.size());
    // The reference is computed in one call before any other thread exists.
    like->chi2(xs.data(), xs.size(), alone.data());
    // Each caller writes to its own row, so the likelihood is the only thing the callers share
    // that could mix up their results.
    std::vector<std::vector<double>> seen(4, std::vector<double>(xs.size()));
    std::vector<std::thread> callers;
    // The index t is captured by value because the loop changes it while the threads already run.
    // The rest is captured by reference and must outlive the joins.
    for (std::size_t t = 0; t < seen.size(); ++t)
        callers.emplace_back([&, t] {
            // Each caller makes 160 calls of 8 walkers. The walker count must stay a multiple of
            // 8, or the last block would run past the end of xs and of the output row.
            for (int round = 0; round < 20; ++round)
                for (std::size_t w = 0; w < xs.size(); w += 8)
                    like->chi2(xs.data() + w, 8, seen[t].data() + w);
        });
    // Joining comes before any reading of the results, which are written without locks.
    for (std::thread &caller : callers)
        caller.join();
    for (std::size_t t = 0; t < seen.size(); ++t)
        for (std::size_t w = 0; w < xs.size(); ++w)
            EXPECT_EQ(seen[t][w], alone[w]) << "caller " << t << " walker " << w;
}

// The samplers' threads: every part of every call runs once, on the
// thread its number gives, whether the workers are spinning between calls
// or asleep after a pause, and a team is left while its workers sleep.
TEST(FitTeam, RunsEveryPartOnceAcrossManyCalls) {
    struct Case {
        int threads;
        std::vector<int> parts; // per call, cycled
        bool pauses;            // long enough between calls for the workers to sleep
    };
    // Part counts change from call to call, so a worker left out of one call has to be ready for
    // the next: with eight threads the calls ask for 8, 3, 1 and 5 parts in turn.
    const Case cases[] = {
        {1, {1, 3}, false}, {2, {2, 1, 2}, false}, {8, {8, 3, 1, 5}, false}, {4, {4, 2}, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.threads) + " threads" + (c.pauses ? ", pauses" : ""));
        Team team(c.threads);
        // Many calls back to back catch workers still between two calls, while six calls with
        // pauses are enough for the sleeping case and keep the test short.
        const int calls = c.pauses ? 6 : 2000;
        for (int call = 0; call < calls; ++call) {
            // A request for more parts than the team has members is cut to its size.
            const int parts = std::min(c.parts[call % c.parts.size()], team.size());
            // New counters for each call start at zero. They are atomic because a part wrongly run
            // twice could be counted by two threads at once, while the thread ids need only one
            // slot per part.
            std::vector<std::atomic<int>> ran(static_cast<std::size_t>(parts));
            std::vector<std::thread::id> where(static_cast<std::size_t>(parts));
            // The counters and ids are read directly afterwards and captured by reference, so run
            // must not return before every part has finished.
            team.run(parts, [&](int part) {
                ++ran[static_cast<std::size_t>(part)];
                where[static_cast<std::size_t>(part)] = std::this_thread::get_id();
            });
            for (int part = 0; part < parts; ++part)
                ASSERT_EQ(ran[static_cast<std::size_t>(part)], 1)
                    << "call " << call << " part " << part;
            // Part 0 belongs to the calling thread, so a call with a single part needs no worker.
            EXPECT_EQ(where[0], std::this_thread::get_id());
            // The pause also follows the last call, so the team is destroyed after its workers
            // have had time to fall asleep.
            if (c.pauses) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

} // namespace
