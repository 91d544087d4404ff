// Derived quantities against a Monte-Carlo propagation of the covariance,
// the search's significance against Gaussian tail probabilities written
// out here, bootstrap errors against the covariance errors, and the search
// on a simulated companion and on a single star (Gaussian noise, seeded),
// its detection limits against companions injected into a single star's
// night; the map's fits at held positions against the fitting core's.
#include "fit/bootstrap.h"
#include "fit/derived.h"
#include "fit/search.h"
#include "fit/search_grid.h"
#include "support/fit_parameters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <iterator>
#include <random>
#include <set>

namespace {

using namespace mirvo::fit;
using mirvo::testing::component;
using mirvo::testing::fixed;
using mirvo::testing::freeAt;

constexpr double pi = 3.14159265358979323846;
constexpr double mas = pi / (180.0 * 3600.0 * 1000.0);
constexpr double wavelength = 1.65e-6;

// A primary, a uniform disk of diameter d mas at the centre (a point for
// d = 0), and a point companion at (x, y) mas with flux ratio f:
// V = (V_d + f exp(-2 pi i (u x + v y))) / (1 + f), V_d = 2 J1(z) / z with
// z = pi d |B| / lambda.
std::complex<double> pair(double u, double v, double x, double y, double f, double d = 0) {
    const double phase = -2.0 * pi * (u * x + v * y) * mas / wavelength;
    const double z = pi * d * mas * std::hypot(u, v) / wavelength;
    const double disk = z > 0 ? 2.0 * std::cyl_bessel_j(1.0, z) / z : 1.0;
    return (disk + f * std::polar(1.0, phase)) / (1.0 + f);
}

// V^2 and closure phases of a pair on a snapshot array with baselines up
// to 130 m, each point time-stamped by its hour; Gaussian noise of the
// given errors, times `noise` (0: the exact values with those errors).
SelectedData simulatePair(double x, double y, double f, unsigned seed, double v2Error = 0.01,
                          double phaseError = 0.5, double diameter = 0, double noise = 1) {
    std::mt19937 random(seed);
    std::normal_distribution<double> gauss;
    SelectedData s;
    for (int hour = 0; hour < 8; ++hour) {
        const double turn = hour * 0.2;
        const double stations[][2] = {{0, 0}, {40, 10}, {15, 70}, {-60, 40}, {90, -35}};
        std::vector<std::array<double, 2>> at;
        for (const auto &p : stations)
            at.push_back({p[0] * std::cos(turn) - p[1] * std::sin(turn),
                          p[0] * std::sin(turn) + p[1] * std::cos(turn)});
        for (int a = 0; a < 5; ++a)
            for (int b = a + 1; b < 5; ++b) {
                const double u = at[b][0] - at[a][0], v = at[b][1] - at[a][1];
                const double value =
                    std::norm(pair(u, v, x, y, f, diameter)) + noise * v2Error * gauss(random);
                s.data.vis2.push_back({u, v, wavelength, value, v2Error});
                s.times[vis2].push_back(hour);
                for (int c = b + 1; c < 5; ++c) {
                    const double u2 = at[c][0] - at[b][0], v2 = at[c][1] - at[b][1];
                    const auto t3 = pair(u, v, x, y, f, diameter) *
                                    pair(u2, v2, x, y, f, diameter) *
                                    pair(-u - u2, -v - v2, x, y, f, diameter);
                    const double phase =
                        std::arg(t3) * 180.0 / pi + noise * phaseError * gauss(random);
                    s.data.t3Phi.push_back({u, v, u2, v2, wavelength, phase, phaseError});
                    s.times[t3Phi].push_back(hour);
                }
            }
    }
    return s;
}

Model pairModel(double x, double y, double f) {
    Model m;
    m.components = {component(1, {fixed(0), fixed(0), fixed(1)}),
                    component(1, {freeAt(x), freeAt(y), freeAt(f, 0, 1)})};
    return m;
}

TEST(Derived, SeparationAngleAndRatioMatchDirectConversionAndMonteCarlo) {
    const SelectedData s = simulatePair(4.0, -3.0, 0.2, 11);
    const FitOutcome fitted = fitModel(s.data, pairModel(3.8, -2.9, 0.15));
    ASSERT_TRUE(fitted.result) << fitted.error.message;
    const FitResult &r = *fitted.result;
    const std::vector<Offset> offsets = offsetsOf(r);
    ASSERT_EQ(offsets.size(), 1u);
    const double x = r.best.components[1].parameters[0].value;
    const double y = r.best.components[1].parameters[1].value;
    const double f = r.best.components[1].parameters[2].value;
    EXPECT_NEAR(offsets[0].value[0], std::hypot(x, y), 1e-12);
    // East of north: x along east, y along north.
    EXPECT_NEAR(offsets[0].value[1], std::fmod(std::atan2(x, y) * 180 / pi + 360, 360), 1e-9);
    EXPECT_NEAR(offsets[0].value[2], f, 1e-12);

    // Draws from the covariance (Cholesky), converted one by one.
    const int p = 3;
    double L[3][3] = {};
    for (int i = 0; i < p; ++i)
        for (int j = 0; j <= i; ++j) {
            double sum = r.covariance[i][j];
            for (int k = 0; k < j; ++k)
                sum -= L[i][k] * L[j][k];
            L[i][j] = i == j ? std::sqrt(sum) : sum / L[j][j];
        }
    std::mt19937 random(5);
    std::normal_distribution<double> gauss;
    double sum[3] = {}, sum2[3] = {};
    const int draws = 40000;
    for (int d = 0; d < draws; ++d) {
        double z[3], t[3] = {x, y, f};
        for (double &zi : z)
            zi = gauss(random);
        for (int i = 0; i < p; ++i)
            for (int j = 0; j <= i; ++j)
                t[i] += L[i][j] * z[j];
        const double q[3] = {std::hypot(t[0], t[1]), std::atan2(t[0], t[1]) * 180 / pi, t[2]};
        for (int k = 0; k < 3; ++k)
            sum[k] += q[k], sum2[k] += q[k] * q[k];
    }
    for (int k = 0; k < 3; ++k) {
        const double mean = sum[k] / draws;
        const double sd = std::sqrt(sum2[k] / draws - mean * mean);
        EXPECT_NEAR(offsets[0].error[k], sd, 0.03 * sd) << derivedNames[k];
    }
}

TEST(Search, SignificanceFollowsGaussianTails) {
    // One place: an improvement delta of a flux held >= 0 is exceeded by
    // noise with probability erfc(sqrt(delta / 2)) / 2; n sigma is where
    // erfc(n / sqrt 2) equals it. Places multiply the chance.
    struct Case {
        double delta;
        int places;
    };
    for (const Case c : {Case{9, 1}, Case{25, 1}, Case{25, 100}, Case{40, 300}}) {
        const double p = 1 - std::pow(1 - 0.5 * std::erfc(std::sqrt(c.delta / 2)), c.places);
        const double n = significanceOf(c.delta, c.places);
        EXPECT_NEAR(std::erfc(n / std::sqrt(2.0)), p, 1e-6 * p) << c.delta << " " << c.places;
        EXPECT_NEAR(deltaChi2For(n, c.places), c.delta, 1e-5 * c.delta);
    }
    // Far beyond double precision's tails: sqrt(delta) to first order.
    EXPECT_NEAR(significanceOf(1e5, 1000) / std::sqrt(1e5), 1.0, 0.01);
    EXPECT_NEAR(significanceOf(0, 10), 0.0, 0.01);
}

TEST(Bootstrap, SpreadsMatchCovarianceErrorsAndDependOnlyOnTheSeed) {
    const SelectedData s = simulatePair(4.0, -3.0, 0.2, 12);
    const Model start = pairModel(3.8, -2.9, 0.15);
    const FitOutcome fitted = fitModel(s.data, start);
    ASSERT_TRUE(fitted.result) << fitted.error.message;
    for (ResampleBy by : {ResampleBy::row, ResampleBy::time}) {
        BootstrapOptions options;
        options.samples = 200;
        options.seed = 3;
        options.threads = 4;
        const BootstrapOutcome b =
            bootstrap(s.data, groupsOf({&s}, by), start, *fitted.result, options);
        ASSERT_TRUE(b.result) << b.error.message;
        EXPECT_EQ(b.result->groups, by == ResampleBy::time ? 8
                                                           : static_cast<int>(s.data.vis2.size() +
                                                                              s.data.t3Phi.size()));
        for (std::size_t j = 0; j < 3; ++j) {
            const double error = fitted.result->parameters[fitted.result->freeParameters[j]].error;
            // Eight time stamps give a rougher estimate than every point.
            const double tolerance = by == ResampleBy::row ? 0.2 : 0.5;
            EXPECT_NEAR(b.result->parameters[j].standardDeviation / error, 1.0, tolerance)
                << resampleByNames[static_cast<int>(by)] << " parameter " << j;
            EXPECT_LE(b.result->parameters[j].p16, b.result->parameters[j].p50);
            EXPECT_LE(b.result->parameters[j].p50, b.result->parameters[j].p84);
        }
        EXPECT_NEAR(b.result->correlation[0][0], 1.0, 1e-12);
        options.threads = 1;
        const BootstrapOutcome again =
            bootstrap(s.data, groupsOf({&s}, by), start, *fitted.result, options);
        ASSERT_TRUE(again.result);
        EXPECT_EQ(again.result->values, b.result->values);
    }
    SelectedData one = s;
    for (auto &t : one.times)
        for (double &stamp : t)
            stamp = 0;
    BootstrapOptions options;
    const BootstrapOutcome refused =
        bootstrap(s.data, groupsOf({&one}, ResampleBy::time), start, *fitted.result, options);
    EXPECT_FALSE(refused.result);
    EXPECT_NE(refused.error.message.find("form 1"), std::string::npos) << refused.error.message;
}

// Distinct labels of a grouping: the units a bootstrap draws from.
std::size_t unitsOf(const Groups &groups) {
    std::set<long long> labels;
    for (const auto &of : groups.labels)
        labels.insert(of.begin(), of.end());
    return labels.size();
}

TEST(Bootstrap, DrawsCorrelatedGroupsWholeAndTellsJoinedFilesApart) {
    SelectedData s = simulatePair(4.0, -3.0, 0.2, 12);
    // Two V^2 points of hours 0 and 1 (10 per hour) and two closure phases
    // of hour 5 with correlated errors: hours 0 and 1 become one unit.
    s.data.correlated.push_back({{{vis2, 0}, {vis2, 10}}, {1, 0.4, 0.4, 1}});
    s.data.correlated.push_back({{{t3Phi, 50}, {t3Phi, 51}}, {1, -0.3, -0.3, 1}});
    const Model start = pairModel(3.8, -2.9, 0.15);
    const FitOutcome fitted = fitModel(s.data, start);
    ASSERT_TRUE(fitted.result) << fitted.error.message;
    BootstrapOptions options;
    options.samples = 20;
    options.threads = 2;
    const BootstrapOutcome b =
        bootstrap(s.data, groupsOf({&s}, ResampleBy::time), start, *fitted.result, options);
    ASSERT_TRUE(b.result) << b.error.message;
    EXPECT_EQ(b.result->groups, 7);
    // Every sample's fit took the drawn groups (a group naming a point the
    // sample lacks would be refused).
    EXPECT_EQ(b.result->failed, 0);
    // By row, each correlated group is still one unit.
    const BootstrapOutcome rows =
        bootstrap(s.data, groupsOf({&s}, ResampleBy::row), start, *fitted.result, options);
    ASSERT_TRUE(rows.result) << rows.error.message;
    EXPECT_EQ(rows.result->groups, static_cast<int>(s.data.vis2.size() + s.data.t3Phi.size()) - 2);

    SelectedData bad = s;
    bad.data.correlated.push_back({{{vis2, 0}, {vis2, 9999}}, {1, 0, 0, 1}});
    EXPECT_FALSE(
        bootstrap(bad.data, groupsOf({&bad}, ResampleBy::time), start, *fitted.result, options)
            .result);

    // Two files joined in one selection, of the same hours: by time each
    // file's hours are its own units, by file there are two.
    const SelectedData one = simulatePair(4.0, -3.0, 0.2, 13);
    SelectedData both = one;
    for (int o = 0; o < observableCount; ++o)
        both.times[o].insert(both.times[o].end(), one.times[o].begin(), one.times[o].end());
    both.data.vis2.insert(both.data.vis2.end(), one.data.vis2.begin(), one.data.vis2.end());
    both.data.t3Phi.insert(both.data.t3Phi.end(), one.data.t3Phi.begin(), one.data.t3Phi.end());
    FilePoints points{"a.fits", {}};
    points.points[vis2] = static_cast<int>(one.data.vis2.size());
    points.points[t3Phi] = static_cast<int>(one.data.t3Phi.size());
    both.files = {points, points};
    both.files[1].path = "b.fits";
    EXPECT_EQ(unitsOf(groupsOf({&both}, ResampleBy::time)), 16u);
    EXPECT_EQ(unitsOf(groupsOf({&both}, ResampleBy::file)), 2u);
    EXPECT_EQ(unitsOf(groupsOf({&one, &one}, ResampleBy::time)), 16u);
}

Model pointPrimary() {
    Model m;
    m.components = {component(4, {fixed(0), fixed(0), fixed(1), freeAt(0.3, 0, 5)})};
    return m;
}

// The map's fast fits (the primary moved along its derivatives, the
// companion's phasor exact) against full fits by the fitting core at held
// positions, with every observable: at the companion, half a fringe off,
// far off, on the inner edge, and with a start far from the answer.
TEST(Search, MapFitsAgreeWithTheFittingCore) {
    SelectedData s = simulatePair(6.3, 5.1, 0.02, 21, 0.005, 0.3);
    for (std::size_t i = 0; i < s.data.vis2.size(); ++i) {
        BaselinePoint p = s.data.vis2[i];
        p.value = std::sqrt(std::max(p.value, 0.0)), p.error = 0.003;
        if (i % 2) p.u = -p.u, p.v = -p.v; // mirrored baselines share their entry
        s.data.visAmp.push_back(p);
    }
    for (std::size_t i = 0; i < s.data.t3Phi.size(); i += 3) {
        ClosurePoint p = s.data.t3Phi[i];
        p.value = 0.97, p.error = 0.01;
        s.data.t3Amp.push_back(p);
    }
    Model primary;
    primary.components = {component(4, {fixed(0), fixed(0), fixed(1), freeAt(0.3, 0, 5)})};
    const FitOutcome alone = fitModel(s.data, primary);
    ASSERT_TRUE(alone.result) << alone.error.message;
    primary.components[0].parameters[3].value =
        alone.result->best.components[0].parameters[3].value;
    // Also the primary expanded where the diameter's first derivative
    // vanishes.
    Model atZero = primary;
    atZero.components[0].parameters[3].value = 0;
    const GridFitter grid(s.data, primary), gridAtZero(s.data, atZero);
    struct Case {
        double x, y, startFlux;
        bool fromZero;
    };
    for (const Case &c :
         {Case{6.3, 5.1, 0.01, false}, Case{6.0, 5.4, 0.01, false}, Case{-7.5, 2.0, 0.01, false},
          Case{0.6, 0.0, 0.01, false}, Case{6.3, 5.1, 0.5, false}, Case{6.3, 5.1, 0.01, true},
          Case{-7.5, 2.0, 0.01, true}}) {
        Model model = c.fromZero ? atZero : primary;
        model.components.push_back(
            component(1, {fixed(c.x), fixed(c.y), freeAt(c.startFlux, 0, 1)}));
        const FitOutcome full = fitModel(s.data, model);
        ASSERT_TRUE(full.result) << full.error.message;
        const GridCell cell = (c.fromZero ? gridAtZero : grid).fit(c.x, c.y, c.startFlux, 1.0, 100);
        ASSERT_TRUE(cell.fitted);
        const ParameterResult &flux = full.result->parameters.back();
        const double chi2 = full.result->chi2;
        EXPECT_NEAR(cell.chi2, chi2, 1e-6 * chi2) << c.x << ", " << c.y;
        EXPECT_NEAR(cell.flux, flux.value, 1e-4 * flux.value) << c.x << ", " << c.y;
        // Where the disk's diameter ends at 0 its derivatives vanish, and
        // both leave the flux's error undetermined.
        EXPECT_EQ(std::isnan(cell.fluxError), std::isnan(flux.error)) << c.x << ", " << c.y;
        if (std::isfinite(flux.error)) {
            EXPECT_NEAR(cell.fluxError, flux.error, 1e-3 * flux.error) << c.x << ", " << c.y;
        }
    }
}

TEST(Search, FindsAFaintCompanionAndNotANoiseOne) {
    SearchOptions options;
    options.extent = 12;
    options.step = 0.6;
    options.threads = 4;
    options.limits = true;
    const SelectedData found = simulatePair(6.3, 5.1, 0.02, 21, 0.005, 0.3);
    const SearchOutcome outcome = searchCompanion(found.data, pointPrimary(), options);
    ASSERT_TRUE(outcome.result) << outcome.error.message;
    const SearchResult &r = *outcome.result;
    const std::size_t n = r.best.parameters.size();
    EXPECT_NEAR(r.best.parameters[n - 3].value, 6.3, 0.1 * options.step);
    EXPECT_NEAR(r.best.parameters[n - 2].value, 5.1, 0.1 * options.step);
    EXPECT_NEAR(r.companion.value[2], 0.02, 3 * r.companion.error[2]);
    EXPECT_GT(r.significance, 5.0);
    ASSERT_EQ(r.limits.size(), 2u);
    for (std::size_t i = 0; i < r.radius.size(); ++i)
        EXPECT_LT(r.limits[0].curve[i], r.limits[1].curve[i]);

    options.limits = false;
    options.step = 1.0;
    int falseDetections = 0;
    const int cases = 40;
    for (int seed = 0; seed < cases; ++seed) {
        const SelectedData single = simulatePair(0, 0, 0, 100 + seed, 0.005, 0.3);
        const SearchOutcome none = searchCompanion(single.data, pointPrimary(), options);
        ASSERT_TRUE(none.result) << none.error.message;
        if (none.result->significance > 3.0) ++falseDetections;
    }
    EXPECT_LE(falseDetections, cases / 20);
}

// The significance of the search with a companion of ratio f injected at
// (x, y) into a single star's night of the given seed (the same noise for
// every f); 0 when the best companion lies more than a step from it.
double recoveredAt(double x, double y, double f, unsigned seed, const SearchOptions &options) {
    const SelectedData s = simulatePair(x, y, f, seed, 0.005, 0.3);
    const SearchOutcome outcome = searchCompanion(s.data, pointPrimary(), options);
    if (!outcome.result) {
        ADD_FAILURE() << outcome.error.message;
        return 0;
    }
    const SearchResult &r = *outcome.result;
    const std::size_t n = r.best.parameters.size();
    const double dx = r.best.parameters[n - 3].value - x, dy = r.best.parameters[n - 2].value - y;
    return std::hypot(dx, dy) <= options.step ? r.significance : 0.0;
}

// The 3 sigma limit at a position of a single star's night against the
// ratio of a companion injected there that the search recovers at 3
// sigma, by bisection in the logarithm of the ratio on the same night. The
// limit is the ratio detected at 3 sigma without noise: on one night the
// recovered ratio scatters about it by 1 / sqrt(the chi2 target), about a
// quarter, so the median over nights is compared.
TEST(Search, ThreeSigmaLimitsMatchTheRatioRecoveredAtThreeSigma) {
    SearchOptions options;
    options.extent = 21;
    options.step = 1.0;
    options.threads = 4;
    struct Case {
        int ix, iy; // grid steps from the centre: 5, 10, 15 and 20 mas
    };
    const Case cases[] = {{4, 3}, {-6, 8}, {12, -9}, {-16, -12}};
    const unsigned seeds[] = {7, 8, 9, 10, 11};
    std::vector<std::vector<double>> quotients(std::size(cases)); // limit / recovered
    for (const unsigned seed : seeds) {
        options.limits = true;
        const SearchOutcome alone =
            searchCompanion(simulatePair(0, 0, 0, seed, 0.005, 0.3).data, pointPrimary(), options);
        ASSERT_TRUE(alone.result) << alone.error.message;
        const SearchResult &r = *alone.result;
        const long long size = static_cast<long long>(r.axis.size()), half = size / 2;
        options.limits = false;
        for (std::size_t k = 0; k < std::size(cases); ++k) {
            const Case c = cases[k];
            const double x = c.ix * options.step, y = c.iy * options.step;
            const double limit =
                r.limits[0].map[static_cast<std::size_t>((c.iy + half) * size + c.ix + half)];
            ASSERT_TRUE(std::isfinite(limit)) << x << ", " << y;
            double low = std::log(limit / 4), high = std::log(limit * 4);
            for (int i = 0; i < 6; ++i) {
                const double mid = 0.5 * (low + high);
                (recoveredAt(x, y, std::exp(mid), seed, options) < 3.0 ? low : high) = mid;
            }
            quotients[k].push_back(limit / std::exp(0.5 * (low + high)));
        }
    }
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        std::vector<double> q = quotients[k];
        std::sort(q.begin(), q.end());
        const double median = q[q.size() / 2];
        EXPECT_LT(std::fabs(std::log(median)), std::log(1.5))
            << "at " << cases[k].ix << ", " << cases[k].iy << ": the 3 sigma limit over the ratio "
            << "recovered at 3 sigma, median of " << q.size() << " nights: " << median;
    }
}

// A resolved primary's diameter, fitted again, takes up part of a close
// companion's signal, most of it where only V^2 are measured. Without
// noise, the primary alone refitted to a night with a companion at the 3
// sigma limit must be left with the limit's chi2 target, close in (where
// the disk's size and a companion look alike) and farther out.
TEST(Search, LimitsAccountForTheResolvedPrimaryFittedAgain) {
    const double diameter = 3.0;
    Model disk;
    disk.components = {component(4, {fixed(0), fixed(0), fixed(1), freeAt(2.5, 0, 10)})};
    SearchOptions options;
    options.extent = 10;
    options.step = 1.0;
    options.threads = 4;
    options.limits = true;
    struct Case {
        int ix, iy; // grid steps from the centre
    };
    const Case cases[] = {{1, 1}, {2, -1}, {-3, 2}, {5, 6}, {-8, -3}};
    for (const bool closures : {true, false}) {
        SCOPED_TRACE(closures ? "V2 and closure phases" : "V2 only");
        const auto night = [&](double x, double y, double f) {
            SelectedData s = simulatePair(x, y, f, 1, 0.005, 0.3, diameter, 0);
            if (!closures) s.data.t3Phi.clear();
            return s.data;
        };
        const SearchOutcome outcome = searchCompanion(night(0, 0, 0), disk, options);
        ASSERT_TRUE(outcome.result) << outcome.error.message;
        const SearchResult &r = *outcome.result;
        const double target = deltaChi2For(3.0, r.candidates) * r.chi2Scale;
        const long long size = static_cast<long long>(r.axis.size()), half = size / 2;
        for (const Case c : cases) {
            const double x = c.ix * options.step, y = c.iy * options.step;
            const double limit =
                r.limits[0].map[static_cast<std::size_t>((c.iy + half) * size + c.ix + half)];
            ASSERT_TRUE(std::isfinite(limit)) << x << ", " << y;
            const FitOutcome alone = fitModel(night(x, y, limit), disk);
            ASSERT_TRUE(alone.result) << alone.error.message;
            EXPECT_NEAR(alone.result->chi2 / target, 1.0, 0.02)
                << "companion at " << x << ", " << y << " with the limit's ratio " << limit;
        }
    }
}

} // namespace
