// The fitting core: its residuals against formulas written out here, its
// Jacobian against central differences of its residuals, recovery of known
// models from data with Gaussian noise, and its refusals.
#include "fit/fit.h"
#include "model/kinds.h"
#include "read/oifits_read.h"
#include "support/fit_parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <string>

namespace {

using namespace mirvo::fit;
using mirvo::testing::component;
using mirvo::testing::fixed;
using mirvo::testing::freeAt;
using Complex = std::complex<double>;

constexpr double pi = 3.14159265358979323846;
// Radians in one milliarcsecond, about 4.848e-9. Positions and diameters are given in
// milliarcseconds, so each phase or diameter formula below needs this factor exactly once.
constexpr double mas = pi / (180.0 * 3600.0 * 1000.0);
// In metres. The formulas below divide by this constant, so data at another wavelength w must
// scale their baselines by wavelength / w before calling them, as noisyBinary does.
constexpr double wavelength = 2.2e-6;

// A point source at (x, y) milliarcseconds, flux F, by the definition
// V(u, v) = F exp(-2 pi i (u x + v y)), u and v in cycles per radian.
Complex pointSource(double u, double v, double x, double y, double flux) {
    // The baselines arrive in metres: dividing by the wavelength gives cycles per radian, and mas
    // turns x and y into radians. With u = 10, v = 0 and x = 1 this is 10 * 4.848e-9 / 2.2e-6 =
    // 0.0220 cycles, a phase of -0.138 rad.
    const double phase = -2.0 * pi * (u * x + v * y) * mas / wavelength;
    return flux * Complex(std::cos(phase), std::sin(phase));
}

// A binary: primary at the centre, companion of flux ratio R at separation
// s and position angle pa (degrees from north, the axis of v, to east, the
// axis of u).
Complex binary(double u, double v, double ratio, double separation, double pa) {
    // Sine goes with x and cosine with y because the angle starts at north: pa = 0 puts the
    // companion on +y and pa = 90 on +x. A separation of 6.5 at 70 degrees gives x = 6.108, y =
    // 2.223.
    const double x = separation * std::sin(pa * pi / 180.0);
    const double y = separation * std::cos(pa * pi / 180.0);
    // Dividing by the total flux makes the visibility 1 at zero baseline, the same normalisation
    // that the two-component check further down expects of modelVisibility.
    return (pointSource(u, v, 0, 0, 1) + pointSource(u, v, x, y, ratio)) / (1.0 + ratio);
}

TEST(FitResiduals, MatchFormulasWrittenOut) {
    // A uniform disk: V^2 = (2 J1(x) / x)^2, x = pi d rho; the library's J1
    // agrees with the standard one to about 8 digits.
    const double diameter = 3.0;
    Model disk;
    // A component's parameters run x, y, flux, then the shape parameters of its kind; for kind 4
    // the one shape parameter is the diameter. The tests below index parameters by this order.
    disk.components = {component(4, {fixed(0), fixed(0), fixed(1), freeAt(diameter)})};
    DataSet data;
    // The factors 0.6 and 0.8 make the baseline length exactly b, since 0.36 + 0.64 = 1. A
    // measured value of 0 with error 1 turns the residual (model - measured) / error into the
    // model's own value, which can then be compared with a formula directly.
    for (double b : {10.0, 40.0, 80.0, 120.0})
        data.vis2.push_back({b * 0.6, b * 0.8, wavelength, 0.0, 1.0});
    const std::vector<double> r = residuals(data, disk);
    for (std::size_t i = 0; i < data.vis2.size(); ++i) {
        // Spatial frequency in cycles per milliarcsecond, to match a diameter in milliarcseconds.
        // Over the four baselines x runs from about 0.21 to 2.49, so the division by x below never
        // meets 0.
        const double rho = std::hypot(data.vis2[i].u, data.vis2[i].v) / wavelength * mas;
        const double x = pi * diameter * rho;
        const double expected = std::pow(2.0 * std::cyl_bessel_j(1.0, x) / x, 2);
        EXPECT_NEAR(r[i], expected, 1e-7) << "baseline " << i;
    }

    // A binary's closure phase and amplitude, and a visibility amplitude,
    // from point sources summed here: catches a sign of u, v or the phase,
    // and the order of the triangle's third baseline.
    const double ratio = 0.4, separation = 6.5, pa = 70.0;
    Model pair;
    pair.components = {
        component(12, {fixed(0), fixed(0), fixed(1), freeAt(ratio), fixed(separation), fixed(pa)})};
    DataSet closures;
    // Each row is u1, v1, u2, v2. The third baseline is not stored: it closes the triangle as the
    // negative sum, so for the first row it is (-25, -50).
    const double triangles[][4] = {{30, 10, -5, 40}, {-20, 60, 70, -10}, {55, -35, 12, 48}};
    for (const auto &t : triangles) {
        closures.t3Phi.push_back({t[0], t[1], t[2], t[3], wavelength, 0.0, 1.0});
        closures.t3Amp.push_back({t[0], t[1], t[2], t[3], wavelength, 0.0, 1.0});
        closures.visAmp.push_back({t[0], t[1], wavelength, 0.0, 1.0});
    }
    // Residuals come out grouped by observable, whatever the order in which the lists were filled:
    // V^2 (none here), visibility amplitudes, closure phases, closure amplitudes. With three
    // triangles these start at 0, 3 and 6.
    const std::vector<double> rc = residuals(closures, pair);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto &t = triangles[i];
        const Complex product = binary(t[0], t[1], ratio, separation, pa) *
                                binary(t[2], t[3], ratio, separation, pa) *
                                binary(-t[0] - t[2], -t[1] - t[3], ratio, separation, pa);
        EXPECT_NEAR(rc[i], std::abs(binary(t[0], t[1], ratio, separation, pa)), 1e-12);
        // Closure phases are in degrees while std::arg gives radians. Both sides lie within half a
        // turn, so they compare without wrapping as long as no triangle's phase sits close to 180
        // degrees.
        EXPECT_NEAR(rc[3 + i], std::arg(product) * 180.0 / pi, 1e-9) << "triangle " << i;
        EXPECT_NEAR(rc[6 + i], std::abs(product), 1e-12) << "triangle " << i;
    }

    // Two components: the visibility is divided by the total flux.
    Model two;
    two.components = {component(1, {fixed(0), fixed(0), fixed(2)}),
                      component(1, {freeAt(1.5), fixed(-2.0), fixed(3)})};
    // Returns the real part, then the imaginary part. The expected value is divided by 5 because
    // the fluxes are 2 + 3; unlike the binary, neither flux is 1, so a missing division or one by
    // the wrong flux shows.
    const auto v = modelVisibility(two, 25.0, -40.0, wavelength);
    const Complex expected =
        (pointSource(25, -40, 0, 0, 2) + pointSource(25, -40, 1.5, -2.0, 3)) / 5.0;
    EXPECT_NEAR(v[0], expected.real(), 1e-12);
    EXPECT_NEAR(v[1], expected.imag(), 1e-12);
}

// Correlated points are whitened by the Cholesky factor of their
// correlations: for two points of correlation rho, L = [[1, 0], [rho,
// sqrt(1 - rho^2)]], so w0 = r0 and w1 = (r1 - rho r0) / sqrt(1 - rho^2);
// the independent points come first, unchanged. Groups that name a point
// twice or whose correlations are not positive definite are refused.
TEST(FitResiduals, CorrelatedPointsAreWhitened) {
    // Only the second point's x is free, so the Jacobian has a single column and jacobian[i] is
    // simply the derivative of residual i.
    Model point;
    point.components = {component(1, {fixed(0), fixed(0), fixed(1)}),
                        component(1, {freeAt(2.0), fixed(0), fixed(0.5)})};
    DataSet data;
    for (double b : {10.0, 30.0, 60.0})
        data.vis2.push_back({b, 0.3 * b, wavelength, 0.4, 0.05});
    const std::vector<double> plain = residuals(data, point);
    const double rho = 0.6;
    // The group names point 2 before point 0, so r0 is plain[2] and r1 is plain[0]; point 1 stays
    // independent and moves to the front. The whitened order is therefore plain[1], plain[2], then
    // (plain[0] - 0.6 plain[2]) / 0.8. A group that followed the order of the data would fail the
    // checks below.
    data.correlated.push_back({{{vis2, 2}, {vis2, 0}}, {1.0, rho, rho, 1.0}});
    std::vector<double> jacobian, plainJacobian;
    const std::vector<double> white = residuals(data, point, &jacobian);
    DataSet independent = data;
    independent.correlated.clear();
    residuals(independent, point, &plainJacobian);
    ASSERT_EQ(white.size(), 3u);
    const double s = std::sqrt(1.0 - rho * rho);
    EXPECT_DOUBLE_EQ(white[0], plain[1]);
    EXPECT_DOUBLE_EQ(white[1], plain[2]);
    EXPECT_NEAR(white[2], (plain[0] - rho * plain[2]) / s, 1e-14);
    // The Cholesky factor does not depend on the parameters, so the Jacobian's rows take the same
    // combination as the residuals. If only the residuals were whitened, the gradient would belong
    // to a different sum of squares.
    EXPECT_NEAR(jacobian[2], (plainJacobian[0] - rho * plainJacobian[2]) / s, 1e-12);

    struct Case {
        const char *name;
        CorrelatedPoints group;
        const char *message;
    };
    // Messages count groups and points from 1, so index 1 of the V^2 list is reported as point 2.
    // Correlation 1 gives the determinant 1 - 1 = 0. The last matrix has the determinant 1 - 0.5 *
    // 0.2 = 0.9, and a factorisation that reads one triangle would accept it, so symmetry needs a
    // check of its own.
    const Case cases[] = {
        {"a point twice",
         {{{vis2, 1}, {vis2, 1}}, {1.0, 0.2, 0.2, 1.0}},
         "correlated group 1 names v2 point 2 a second time"},
        {"a point the data lack",
         {{{vis2, 0}, {vis2, 7}}, {1.0, 0.2, 0.2, 1.0}},
         "correlated group 1 names a point the data set does not hold"},
        {"correlation 1",
         {{{vis2, 0}, {vis2, 1}}, {1.0, 1.0, 1.0, 1.0}},
         "correlated group 1: its correlations are not symmetric positive definite"},
        {"not symmetric",
         {{{vis2, 0}, {vis2, 1}}, {1.0, 0.5, 0.2, 1.0}},
         "correlated group 1: its correlations are not symmetric positive definite"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DataSet bad = independent;
        bad.correlated = {c.group};
        const FitOutcome outcome = fitModel(bad, point);
        EXPECT_FALSE(outcome.result);
        EXPECT_EQ(outcome.error.message, c.message);
    }
    const FitOutcome fitted = fitModel(data, point);
    ASSERT_TRUE(fitted.result) << fitted.error.message;
    EXPECT_EQ(fitted.result->correlatedPoints, 2);
    EXPECT_EQ(fitted.result->correlatedGroups, 1);
}

TEST(FitResiduals, ClosurePhaseResidualsWrapIntoHalfTurn) {
    // The model's closure phase of a point source is 0; measured values near
    // +-180 degrees give residuals on the short way round.
    Model point;
    // Two equal points at the same place act as one, so the model's closure phase is exactly 0
    // although a parameter is free.
    point.components = {component(1, {fixed(0), freeAt(0), fixed(1)}),
                        component(1, {fixed(0), fixed(0), fixed(1)})};
    struct Case {
        double measured, residual;
    };
    // The residual is 0 - measured, brought into (-180, 180] and then divided by the error. For
    // 190 it is -190 + 360 = 170; for 540 it is -540 + 720 = 180. Both 180 and -180 give +180,
    // which fixes the closed end of the interval.
    const Case cases[] = {{179.0, -179.0}, {-179.0, 179.0}, {180.0, 180.0}, {-180.0, 180.0},
                          {190.0, 170.0},  {-350.0, -10.0}, {540.0, 180.0}, {10.0, -10.0}};
    DataSet data;
    for (const Case &c : cases)
        data.t3Phi.push_back({20, 5, -3, 30, wavelength, c.measured, 2.0});
    const std::vector<double> r = residuals(data, point);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_DOUBLE_EQ(r[i], cases[i].residual / 2.0) << "measured " << cases[i].measured;
}

// Every kind with every parameter free (a fixed point source beside it
// holds the flux scale), every observable, random parameters: the
// analytic Jacobian against central differences of the residuals.
TEST(FitJacobian, MatchesCentralDifferencesForEveryKindAndObservable) {
    // The seed makes runs repeat with a given standard library. Each draw advances the one shared
    // generator, so an added or moved draw changes the values of every later trial.
    std::mt19937 random(20261221);
    const auto uniform = [&](double a, double b) {
        return std::uniform_real_distribution<double>(a, b)(random);
    };
    for (const mirvo::ComponentKind &kind : mirvo::componentKindTable) {
        for (int trial = 0; trial < 3; ++trial) {
            std::vector<Parameter> p = {freeAt(uniform(-2, 2)), freeAt(uniform(-2, 2)),
                                        freeAt(uniform(0.3, 2))};
            for (int k = 0; k < kind.shapeCount; ++k) {
                const std::string key = kind.shapeKeys[k];
                double value = uniform(0.5, 4.0);
                if (key == "pa") value = uniform(-180, 180);
                if (key == "linear" || key == "quadratic") value = uniform(0.0, 0.4);
                if (key == "ratio") value = uniform(0.1, 0.9);
                // p[3] is the kind's first shape parameter, already drawn when k is greater than
                // 0, so inner_diameter must not be the first key of its kind. If p[3] is 3.0, the
                // inner diameter falls between 0.6 and 2.4 and stays below it.
                if (key == "inner_diameter") value = uniform(0.2, 0.8) * p[3].value;
                p.push_back(freeAt(value));
            }
            Model model;
            model.components = {component(kind.code, p),
                                component(1, {fixed(0.5), fixed(-0.3), fixed(1.0)})};

            DataSet data;
            for (int i = 0; i < 6; ++i) {
                const double u1 = uniform(-60, 60), v1 = uniform(-60, 60);
                const double u2 = uniform(-60, 60), v2 = uniform(-60, 60);
                const double w = wavelength * uniform(0.8, 1.2);
                data.vis2.push_back({u1, v1, w, uniform(0, 1), uniform(0.02, 0.1)});
                data.visAmp.push_back({u2, v2, w, uniform(0, 1), uniform(0.02, 0.1)});
                data.t3Amp.push_back({u1, v1, u2, v2, w, uniform(0, 1), uniform(0.02, 0.1)});
                // Closure phases near the model's, so that no residual sits at
                // the wrap.
                const auto at = [&](double u, double v) {
                    const auto z = modelVisibility(model, u, v, w);
                    return Complex(z[0], z[1]);
                };
                // The offset of up to 20 degrees keeps the residual far from 180 however the
                // model's own phase falls. A residual that crossed the wrap between the two
                // shifted models would jump by 360 degrees, and dividing that by 2h = 2e-5 would
                // give a slope of 1.8e7.
                const double phase =
                    std::arg(at(u1, v1) * at(u2, v2) * at(-u1 - u2, -v1 - v2)) * 180.0 / pi;
                data.t3Phi.push_back({u1, v1, u2, v2, w, phase + uniform(-20, 20), uniform(1, 5)});
            }

            std::vector<double> jacobian;
            const std::vector<double> r = residuals(data, model, &jacobian);
            const int free = static_cast<int>(p.size());
            // One row per residual, one column per free parameter, stored row by row. Component 0
            // is entirely free and the other entirely fixed, so column j is also parameter j of
            // component 0. With 5 free parameters, residual 2 and parameter 3 meet at 2 * 5 + 3 =
            // 13.
            ASSERT_EQ(jacobian.size(), r.size() * free);
            for (int j = 0; j < free; ++j) {
                // The step grows with the parameter but never drops below 1e-5: an angle of 150
                // moves by 1.5e-3, a ratio of 0.3 by 1e-5. A much smaller step would lose the
                // difference in rounding, a much larger one would add the curve's third-order
                // term.
                const double h = 1e-5 * std::max(1.0, std::fabs(p[j].value));
                Model plus = model, minus = model;
                plus.components[0].parameters[j].value += h;
                minus.components[0].parameters[j].value -= h;
                const std::vector<double> rp = residuals(data, plus);
                const std::vector<double> rm = residuals(data, minus);
                for (std::size_t i = 0; i < r.size(); ++i) {
                    const double numeric = (rp[i] - rm[i]) / (2 * h);
                    const double analytic = jacobian[i * free + j];
                    // The tolerance is relative for slopes above 1 and absolute below: a slope of
                    // 50 may differ by 1e-3, one of 0.1 by 2e-5. There are six points per
                    // observable, so residual 13 in a failure message is the second closure phase.
                    EXPECT_NEAR(analytic, numeric, 2e-5 * std::max(1.0, std::fabs(numeric)))
                        << kind.name << " trial " << trial << " parameter "
                        << parameterName(model, 0, j) << " residual " << i << " (of "
                        << data.vis2.size() << " per observable, order v2 visamp t3phi t3amp)";
                }
            }
        }
    }
}

// Six-station-like coverage: baselines on a ring of u, v tracks, eight
// channels, with the binary of the formula above and Gaussian noise.
DataSet noisyBinary(double ratio, double separation, double pa, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    DataSet data;
    const double v2Error = 0.02, phaseError = 1.5;
    // Twelve tracks of eight channels give 96 points of each observable, the counts that the
    // recovery test expects. Lengths run from 20 to 97 m and directions from 0 to 165 degrees.
    for (int track = 0; track < 12; ++track) {
        const double angle = track * pi / 12.0, length = 20.0 + 7.0 * track;
        for (int channel = 0; channel < 8; ++channel) {
            const double w = (2.0 + 0.05 * channel) * 1e-6;
            const double u = length * std::sin(angle), v = length * std::cos(angle);
            const auto at = [&](double a, double b) {
                // binary divides by the fixed wavelength, so the baseline is scaled to cancel it:
                // at w = 2.0e-6 a baseline of 20 m becomes 22 m, and 22 / 2.2e-6 equals 20 /
                // 2.0e-6.
                return binary(a * wavelength / w, b * wavelength / w, ratio, separation, pa);
            };
            // std::norm is the squared modulus, which is V^2 itself. The noise has the same
            // standard deviation as the stored error, which is why a good fit ends with a reduced
            // chi2 near 1.
            data.vis2.push_back({u, v, w, std::norm(at(u, v)) + v2Error * gauss(random), v2Error});
            const double u2 = 0.7 * v - 10.0, v2 = -0.5 * u + 15.0;
            const double phase = std::arg(at(u, v) * at(u2, v2) * at(-u - u2, -v - v2)) * 180 / pi;
            // Noise can carry the phase past 180 degrees. It is stored as it falls, because the
            // residual is wrapped when it is formed.
            data.t3Phi.push_back({u, v, u2, v2, w, phase + phaseError * gauss(random), phaseError});
        }
    }
    return data;
}

TEST(FitRecovery, BinaryFromNearbyStartAndFromGrid) {
    const double ratio = 0.4, separation = 6.5, pa = 70.0;
    const DataSet data = noisyBinary(ratio, separation, pa, 7);
    struct Case {
        const char *name;
        Parameter separation, pa;
    };
    // The grids hold separations 1.0 to 18.5 and angles -180 to 150; +180 is left out as it
    // repeats -180. Every pair is one start, so 8 * 12 = 96, and the pair (6.0, 60) lies close to
    // the truth.
    Parameter sepGrid = freeAt(1.0, 0.5, 20.0), paGrid = freeAt(0.0, -180.0, 180.0);
    for (int k = 0; k < 8; ++k)
        sepGrid.grid.push_back(1.0 + 2.5 * k);
    for (int k = 0; k < 12; ++k)
        paGrid.grid.push_back(-180.0 + 30.0 * k);
    const Case cases[] = {
        {"nearby start", freeAt(6.0, 0.0, 30.0), freeAt(60.0)},
        // The first start (1 mas, -180 degrees) is far off; so is the mirror
        // image (pa + 180), which fits the V^2 equally well and leads a
        // single start into a false minimum.
        {"grid far off at first", sepGrid, paGrid},
    };
    for (const Case &c : cases) {
        Model model;
        model.components = {component(
            12, {fixed(0), fixed(0), fixed(1), freeAt(0.6, 0.0, 1.0), c.separation, c.pa})};
        const FitOutcome outcome = fitModel(data, model);
        ASSERT_TRUE(outcome.result) << c.name << ": " << outcome.error.message;
        const FitResult &r = *outcome.result;
        EXPECT_TRUE(r.converged) << c.name << ": " << r.solverReason;
        const double truth[] = {ratio, separation, pa};
        for (int k = 0; k < 3; ++k) {
            const ParameterResult &p = r.parameters[3 + k];
            double difference = p.value - truth[k];
            // Angles that differ by whole turns are the same direction, and the nearby start has
            // no bounds on pa. A fitted 430 against 70 leaves 360, which the remainder brings to
            // 0.
            if (k == 2) difference = std::remainder(difference, 360.0);
            EXPECT_LT(std::fabs(difference), 3 * p.error)
                << c.name << ": " << p.name << " = " << p.value << " +- " << p.error;
        }
        EXPECT_EQ(r.pointsPer[vis2], 96);
        EXPECT_EQ(r.pointsPer[t3Phi], 96);
        EXPECT_EQ(r.degreesOfFreedom, 192 - 3);
        // Chi2 per degree of freedom scatters by sqrt(2 / 189), about 0.10, so the tolerance is
        // about three standard deviations.
        EXPECT_NEAR(r.reducedChi2, 1.0, 0.3);
        EXPECT_NEAR(r.parameters[3].scaledError, r.parameters[3].error * std::sqrt(r.reducedChi2),
                    1e-15);
        // The branch hangs on the case's name, so renaming the case sends it to the check for a
        // single start, which 96 starts fail. The upper limit on startsAtBest demands that some
        // starts end in a worse minimum.
        if (std::string(c.name) == "grid far off at first") {
            EXPECT_EQ(r.starts, 96);
            EXPECT_GE(r.startsAtBest, 1);
            EXPECT_LT(r.startsAtBest, r.starts);
        } else {
            EXPECT_EQ(r.starts, 1);
        }
        // The covariance is symmetric and its diagonal gives the errors.
        ASSERT_EQ(r.covariance.size(), 3u);
        // The covariance holds only the free parameters, while the results list them all;
        // freeParameters maps between the two. Here row 0 belongs to parameter 3, the ratio.
        for (int j = 0; j < 3; ++j) {
            EXPECT_DOUBLE_EQ(std::sqrt(r.covariance[j][j]),
                             r.parameters[r.freeParameters[j]].error);
            for (int m = 0; m < 3; ++m)
                EXPECT_NEAR(r.covariance[j][m], r.covariance[m][j],
                            1e-12 * std::sqrt(r.covariance[j][j] * r.covariance[m][m]));
        }
        for (const Correlation &rho : r.correlations)
            EXPECT_LE(std::fabs(rho.value), 1.0);
    }
}

TEST(FitRecovery, ParameterOnItsBoundIsMarked) {
    // The true ratio 0.4 lies above the bound: the fit ends on it.
    const DataSet data = noisyBinary(0.4, 6.5, 70.0, 9);
    Model model;
    model.components = {component(
        12, {fixed(0), fixed(0), fixed(1), freeAt(0.2, 0.0, 0.3), freeAt(6.3), freeAt(68.0)})};
    const FitOutcome outcome = fitModel(data, model);
    ASSERT_TRUE(outcome.result) << outcome.error.message;
    const FitResult &r = *outcome.result;
    // The value must equal the bound to within rounding, not merely come near it. Separation and
    // angle have no bounds here, so they must stay unmarked.
    EXPECT_DOUBLE_EQ(r.parameters[3].value, 0.3);
    EXPECT_TRUE(r.parameters[3].atBound);
    EXPECT_FALSE(r.parameters[4].atBound);
    EXPECT_FALSE(r.parameters[5].atBound);
}

TEST(FitRefusals, EachNamesItsKey) {
    DataSet data;
    for (int i = 0; i < 5; ++i)
        data.vis2.push_back({10.0 * (i + 1), 0, wavelength, 0.5, 0.05});
    const auto disk = [](Parameter flux, Parameter diameter) {
        Model m;
        m.components = {component(4, {fixed(0), fixed(0), flux, diameter})};
        return m;
    };
    Parameter outsideGrid = freeAt(1.0, 0.0, 5.0);
    outsideGrid.grid = {1.0, 6.0};
    // Repeated grid values still count as starts. One grid of 400 stays under the limit of 100000,
    // two give 160000. The message names the separation, the parameter at which the running
    // product passes the limit, and not the ratio before it.
    Parameter hugeGrid = freeAt(1.0, 0.0, 5.0);
    hugeGrid.grid.assign(400, 1.0);
    Model twoFreeFluxes;
    twoFreeFluxes.components = {component(1, {fixed(0), fixed(0), freeAt(1, 0, 10)}),
                                component(4, {fixed(0), fixed(0), freeAt(1, 0, 10), fixed(1)})};
    // A fixed flux of 0 gives the others nothing to be measured against, so it counts as no fixed
    // flux at all.
    Model zeroFixedFlux;
    zeroFixedFlux.components = {component(1, {fixed(0), fixed(0), fixed(0)}),
                                component(4, {fixed(0), fixed(0), freeAt(1, 0, 10), fixed(1)})};
    // Moving every component by the same amount multiplies the visibility by a pure phase, which
    // V^2 loses and a closed triangle cancels. Without one fixed x the data could not tell such
    // models apart.
    Model everyXFree;
    everyXFree.components = {component(1, {freeAt(0), fixed(0), fixed(1)}),
                             component(4, {freeAt(1), fixed(0), fixed(1), freeAt(1)})};
    Model tooManyStarts;
    tooManyStarts.components = {
        component(12, {fixed(0), fixed(0), fixed(1), hugeGrid, hugeGrid, fixed(0)})};
    DataSet badError = data;
    badError.vis2[3].error = 0;
    // A single point for one free parameter leaves 1 - 1 = 0 degrees of freedom; an equal count is
    // refused, not only a smaller one.
    DataSet twoPoints;
    twoPoints.vis2 = {data.vis2[0]};

    struct Case {
        const char *name;
        Model model;
        DataSet data;
        std::string message;
    };
    // Each case breaks one rule, apart from the empty bounds: there the value 1 also lies outside
    // [2, 2], so the message shows that the bounds are checked before the value.
    const Case cases[] = {
        {"nothing free", disk(fixed(1), fixed(1)), data, "nothing is free"},
        {"value outside bounds", disk(fixed(1), freeAt(25.0, 0.1, 20.0)), data,
         "source[1].diameter: value 25 lies outside [0.1, 20]"},
        {"empty bounds", disk(fixed(1), freeAt(1.0, 2.0, 2.0)), data,
         "source[1].diameter: min 2 must be below max 2"},
        {"grid outside bounds", disk(fixed(1), outsideGrid), data,
         "source[1].diameter: grid value 6 lies outside [0, 5]"},
        {"only flux free", disk(freeAt(1.0, 0.0, 2.0), fixed(1)), data,
         "source[1].flux: only flux ratios are measured; keep at least one flux fixed above 0"},
        {"every flux free", twoFreeFluxes, data, "source[2].flux: only flux ratios are measured"},
        {"the fixed flux is 0", zeroFixedFlux, data, "source[2].flux: only flux ratios"},
        {"every x free", everyXFree, data,
         "source[2].x: only relative positions are measured; keep one component's x fixed"},
        {"too many starts", tooManyStarts, data,
         "source[1].separation: the grids give more than 100000 starts"},
        {"an error of 0", disk(fixed(1), freeAt(1.0)), badError,
         "v2 point 4 has no positive error"},
        {"too few points", disk(fixed(1), freeAt(1.0)), twoPoints,
         "the data hold 1 usable points for 1 free parameters"},
    };
    for (const Case &c : cases) {
        const FitOutcome outcome = fitModel(c.data, c.model);
        EXPECT_FALSE(outcome.result) << c.name;
        EXPECT_NE(outcome.error.message.find(c.message), std::string::npos)
            << c.name << ": got \"" << outcome.error.message << "\"";
    }
}

// A file of two targets and one instrument of two channels, built as the
// reader gives it: V^2 rows of both targets (one point flagged, one null),
// visibility amplitudes, and closures.
mirvo::oifits::OiFits twoTargets(const std::string &ampType) {
    namespace oi = mirvo::oifits;
    oi::OiFits file;
    file.path = "two.fits";
    oi::Target a, b;
    a.id = 1;
    a.name = "ALPHA";
    b.id = 2;
    b.name = "BETA";
    file.targets = {a, b};
    // Fills what the three table types share. Per-channel arrays run row by row, so the element of
    // a row and channel, both from 0, is row * 2 + channel: flag[1] is the first row's second
    // channel, and the null at index 5 is the third row's second. Baselines have one entry per
    // row.
    const auto table = [](oi::DataTable &t, const char *extname, int stations) {
        t.extname = extname;
        t.hdu = 3;
        t.insname = "INS";
        t.effWave = {2.0e-6, 2.2e-6};
        t.channels = 2;
        t.rows = 3;
        t.stationsPerRow = stations;
        t.targetId = {1, 2, 1};
        t.flag.assign(6, 0);
    };
    oi::Vis2 v2;
    table(v2, "OI_VIS2", 2);
    v2.u = {10, 20, 30};
    v2.v = {5, 6, 7};
    v2.vis2Data = {0.9, 0.8, 0.7, 0.6, 0.5, std::nan("")};
    v2.vis2Err = {0.01, 0.01, 0.01, 0.01, 0.01, 0.01};
    v2.flag[1] = 1;
    file.vis2 = {v2};
    oi::Vis vis;
    table(vis, "OI_VIS", 2);
    vis.u = v2.u;
    vis.v = v2.v;
    vis.visAmp = {0.95, 0.9, 0.85, 0.8, 0.75, 0.7};
    vis.visAmpErr.assign(6, 0.02);
    vis.ampType = ampType;
    file.vis = {vis};
    oi::T3 t3;
    table(t3, "OI_T3", 3);
    t3.u1 = {10, 20, 30};
    t3.v1 = {5, 6, 7};
    t3.u2 = {-4, -5, -6};
    t3.v2 = {8, 9, 10};
    t3.t3Phi = {1, 2, 3, 4, 5, 6};
    t3.t3PhiErr.assign(6, 1.0);
    t3.t3Amp = {0.5, 0.5, 0.5, 0.5, 0.5, 0.5};
    t3.t3AmpErr = {0.1, 0.1, 0.1, 0.1, -0.1, 0.1};
    file.t3 = {t3};
    return file;
}

TEST(FitSelection, SeveralFilesMatchTheirTargetsByName) {
    // Each file of one target: ALPHA in one, "alpha" (another night's
    // spelling) in the next, BETA in a third.
    const auto only = [](const char *path, const char *name, int keep) {
        mirvo::oifits::OiFits f = twoTargets("absolute");
        f.path = path;
        // Only the target list shrinks; the rows keep the IDs 1, 2, 1. Rows whose ID has no entry
        // in the list must therefore neither count as a second target nor be selected.
        f.targets.erase(f.targets.begin() + (keep == 1 ? 1 : 0));
        f.targets[0].name = name;
        return f;
    };
    const mirvo::oifits::OiFits a = only("a.fits", "ALPHA", 1), b = only("b.fits", "alpha", 1),
                                c = only("c.fits", "BETA", 2);
    Selection v2;
    const SelectionOutcome ab = selectData(std::vector<const mirvo::oifits::OiFits *>{&a, &b}, v2);
    ASSERT_TRUE(ab.selected) << ab.error.message;
    // Target 1's rows 1 and 3 in each: two usable V^2 points per file.
    ASSERT_EQ(ab.selected->files.size(), 2u);
    EXPECT_EQ(ab.selected->files[0].path, "a.fits");
    EXPECT_EQ(ab.selected->files[0].points[vis2], 2);
    EXPECT_EQ(ab.selected->files[1].points[vis2], 2);
    EXPECT_EQ(ab.selected->data.vis2.size(), 4u);
    const SelectionOutcome ac = selectData(std::vector<const mirvo::oifits::OiFits *>{&a, &c}, v2);
    EXPECT_FALSE(ac.selected);
    EXPECT_EQ(ac.error.message,
              "a.fits holds target 'ALPHA' and c.fits target 'BETA': one fit takes one "
              "target; choose it with --target");
    // Named, each file must hold it.
    Selection named = v2;
    named.target = "alpha";
    EXPECT_EQ(selectData(std::vector<const mirvo::oifits::OiFits *>{&a, &c}, named).error.message,
              "c.fits: no target named 'alpha' (the rows hold 'BETA' (TARGET_ID 2))");
}

TEST(FitSelection, TargetsObservablesAndRefusals) {
    const mirvo::oifits::OiFits file = twoTargets("absolute");
    Selection all;
    // The switches follow the observables' order: V^2, visibility amplitude, closure phase,
    // closure amplitude.
    all.use = {true, true, true, true};
    const SelectionOutcome none = selectData(file, all);
    EXPECT_FALSE(none.selected);
    EXPECT_EQ(none.error.message, "two.fits: rows of 2 targets, 'ALPHA' (TARGET_ID 1), 'BETA' "
                                  "(TARGET_ID 2); choose one with --target");
    // By name, in any case: the one row of BETA.
    Selection byName = all;
    byName.target = "beta";
    const SelectionOutcome beta = selectData(file, byName);
    ASSERT_TRUE(beta.selected) << beta.error.message;
    EXPECT_EQ(beta.selected->targetName, "BETA");
    ASSERT_EQ(beta.selected->data.vis2.size(), 2u);
    EXPECT_DOUBLE_EQ(beta.selected->data.vis2[0].value, 0.7);

    all.targetId = 1;
    const SelectionOutcome first = selectData(file, all);
    ASSERT_TRUE(first.selected) << first.error.message;
    const SelectedData &d = *first.selected;
    EXPECT_EQ(d.targetName, "ALPHA");
    // Rows 1 and 3 of target 1: row 1 channel 2 flagged, row 3 channel 2 null.
    ASSERT_EQ(d.data.vis2.size(), 2u);
    EXPECT_EQ(d.leftOut[vis2], 2);
    EXPECT_DOUBLE_EQ(d.data.vis2[0].value, 0.9);
    EXPECT_DOUBLE_EQ(d.data.vis2[0].wavelength, 2.0e-6);
    EXPECT_DOUBLE_EQ(d.data.vis2[1].value, 0.5);
    EXPECT_DOUBLE_EQ(d.data.vis2[1].u, 30.0);
    // Flags belong to their own table: the point flagged in OI_VIS2 is not flagged here, so both
    // rows keep both channels, 2 * 2 = 4.
    EXPECT_EQ(d.data.visAmp.size(), 4u);
    EXPECT_EQ(d.data.t3Phi.size(), 4u);
    // A negative closure-amplitude error is no error.
    EXPECT_EQ(d.data.t3Amp.size(), 3u);
    EXPECT_EQ(d.leftOut[t3Amp], 1);
    EXPECT_DOUBLE_EQ(d.data.t3Phi[3].u2, -6.0);
    // Three tables name the same instrument, yet it is listed once.
    EXPECT_EQ(d.instruments, std::vector<std::string>{"INS"});

    Selection one = all;
    one.targetId = 2;
    one.maxWavelength = 2.1e-6;
    const SelectionOutcome second = selectData(file, one);
    ASSERT_TRUE(second.selected) << second.error.message;
    ASSERT_EQ(second.selected->data.vis2.size(), 1u);
    EXPECT_DOUBLE_EQ(second.selected->data.vis2[0].value, 0.7);

    struct Case {
        const char *what;
        std::string ampType;
        Selection selection;
        std::string message;
    };
    // The copies are taken after targetId was set to 1, so no case stops at the refusal for two
    // targets before it reaches its own rule.
    Selection differential = all, badTarget = all, badInstrument = all, outside = all;
    badTarget.targetId = 7;
    badInstrument.insname = "OTHER";
    outside.minWavelength = 3e-6;
    const Case cases[] = {
        {"differential amplitudes", "differential", differential,
         "two.fits: HDU 3 (OI_VIS) has AMPTYP 'differential'; only absolute VISAMP can be fitted"},
        {"an absent target", "absolute", badTarget,
         "two.fits: no target has TARGET_ID 7 (the file holds 1, 2)"},
        {"an absent instrument", "absolute", badInstrument,
         "two.fits: no data table has INSNAME 'OTHER' (the file holds 'INS')"},
        {"no channel in range", "absolute", outside,
         "two.fits: no channel lies within the wavelength range from 3e-06 m (3 um) up; the "
         "data's channels run from 2e-06 to 2.2e-06 m (2 to 2.2 um)"},
    };
    for (const Case &c : cases) {
        const SelectionOutcome outcome = selectData(twoTargets(c.ampType), c.selection);
        EXPECT_FALSE(outcome.selected) << c.what;
        // rfind with position 0 can match only at the start, so this tests a prefix: text may
        // follow the expected message but not come before it.
        EXPECT_EQ(outcome.error.message.rfind(c.message, 0), 0u)
            << c.what << ": " << outcome.error.message;
    }
}

// The sampler's entry: chi2 from the residuals of the fit's own evaluation,
// for any batch and thread count; +inf outside the bounds; refusals as a
// fit's.
TEST(FitLikelihood, IsTheSumOfSquaredResidualsForEveryWalker) {
    DataSet data;
    const double triangles[][4] = {{30, 10, -5, 40}, {-20, 60, 70, -10}, {55, -35, 12, 48},
                                   {80, 5, -40, 66}, {-12, -90, 35, 20}, {64, 64, -70, 8}};
    for (const auto &t : triangles) {
        data.vis2.push_back({t[0], t[1], wavelength, 0.6, 0.05});
        data.t3Phi.push_back({t[0], t[1], t[2], t[3], wavelength, 8.0, 2.0});
    }
    Model model;
    model.components = {component(12, {fixed(0), fixed(0), fixed(1), freeAt(0.5, 0.0, 1.0),
                                       freeAt(6.0, 0.0, 30.0), freeAt(60.0)})};
    // The fourth walker's ratio of 1.2 breaks the bound of 1. The fifth's angle of 300 is allowed,
    // since pa has no bounds. Seven walkers do not divide evenly over 2 threads and are fewer than
    // 8.
    const std::vector<std::array<double, 3>> walkers = {
        {0.4, 6.5, 70.0},  {0.3, 5.0, 10.0}, {0.45, 7.1, -20.0}, {1.2, 6.5, 70.0},
        {0.1, 2.0, 300.0}, {0.2, 9.0, 45.0}, {0.9, 1.0, 0.0}};
    // Walkers lie one after another, three values each in the order that names() gives, so walker
    // w starts at index 3 * w.
    std::vector<double> thetas;
    for (const auto &w : walkers)
        thetas.insert(thetas.end(), w.begin(), w.end());
    for (int threads : {1, 2, 8}) {
        mirvo::Error error;
        const std::unique_ptr<Likelihood> like =
            Likelihood::make(data, model, Smearing::none, threads, error);
        ASSERT_TRUE(like) << error.message;
        EXPECT_EQ(like->names(), (std::vector<std::string>{
                                     "source[1].ratio", "source[1].separation", "source[1].pa"}));
        EXPECT_EQ(like->start(), (std::vector<double>{0.5, 6.0, 60.0}));
        std::vector<double> out(walkers.size());
        like->chi2(thetas.data(), walkers.size(), out.data());
        for (std::size_t w = 0; w < walkers.size(); ++w) {
            if (walkers[w][0] > 1.0) {
                EXPECT_EQ(out[w], unbounded) << "walker " << w << " outside the ratio's bounds";
                continue;
            }
            Model at = model;
            for (int k = 0; k < 3; ++k)
                at.components[0].parameters[3 + k].value = walkers[w][k];
            double chi2 = 0;
            for (double r : residuals(data, at))
                chi2 += r * r;
            // The comparison is exact. Floating-point sums depend on their order, so the
            // likelihood has to add the squares in the order of residuals(); summing by threads or
            // in another order could change the last bits and fail here.
            EXPECT_EQ(out[w], chi2) << "walker " << w << ", " << threads << " threads";
        }
        double alone = 0;
        // The offset of 3 points at walker 1. Evaluated alone it must give the same bits as in the
        // batch of seven, so a walker's result cannot depend on its neighbours.
        like->chi2(thetas.data() + 3, 1, &alone);
        EXPECT_EQ(alone, out[1]);
    }

    Model nothingFree;
    nothingFree.components = {
        component(12, {fixed(0), fixed(0), fixed(1), fixed(0.5), fixed(6.0), fixed(60.0)})};
    mirvo::Error error;
    // With nothing to sample, make returns a null pointer and puts the reason in error, so callers
    // have to test the pointer before using it.
    EXPECT_FALSE(Likelihood::make(data, nothingFree, Smearing::none, 2, error));
    EXPECT_FALSE(error.message.empty());
}

} // namespace
