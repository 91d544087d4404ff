// The composite of several source components: its sum and normalised
// visibility against closed forms of point sources and Gaussians, its
// derivatives against finite differences of those closed forms, and the
// unwinding of the derivative pairs against a routine of the test's own
// whose pairs are known.
#include "model/composite.h"

#include "mirvo/model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace {

using mirvo::model::Composite;
using mirvo::model::Parameters;
using mirvo::model::Slots;
using cplx = std::complex<double>;

const double twoPi = 2.0 * M_PI;

// The closed form of a component of kind 1 (point) or 3 (Gaussian, p[3] the
// FWHM): F V exp(-2 pi i (u x + v y)).
cplx closedForm(int kind, const Parameters &p, double u, double v) {
    const double rho2 = u * u + v * v;
    const double shape =
        kind == 3 ? std::exp(-M_PI * M_PI / (4 * std::log(2.0)) * p[3] * p[3] * rho2) : 1.0;
    return p[2] * shape * std::polar(1.0, -twoPi * (u * p[0] + v * p[1]));
}

cplx normalised(const std::vector<int> &kinds, const std::vector<Parameters> &par, double u,
                double v) {
    cplx sum = 0;
    double flux = 0;
    for (std::size_t c = 0; c < kinds.size(); ++c) {
        sum += closedForm(kinds[c], par[c], u, v);
        flux += par[c][2];
    }
    return sum / flux;
}

struct Case {
    const char *what;
    std::vector<int> kinds;
    std::vector<Parameters> par;
    double u, v; // cycles per milliarcsecond
};

const std::vector<Case> cases = {
    {"a point at the centre", {1}, {{0, 0, 2.0, 0, 0, 0}}, 0.3, -0.2},
    {"two points", {1, 1}, {{0, 0, 1.0, 0, 0, 0}, {2.0, -1.0, 0.5, 0, 0, 0}}, 0.13, 0.07},
    {"a Gaussian and an offset point",
     {3, 1},
     {{0.5, 0.2, 1.0, 1.5, 0, 0}, {-3.0, 4.0, 0.25, 0, 0, 0}},
     0.21,
     -0.11},
    {"at the origin of the plane", {3, 1}, {{1, 2, 1.0, 1.5, 0, 0}, {-3, 4, 0.25, 0, 0, 0}}, 0, 0},
};

TEST(Composite, SumAndVisibilityFollowTheClosedForms) {
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Composite composite(c.kinds, &model_);
        cplx sum = 0;
        for (std::size_t k = 0; k < c.kinds.size(); ++k)
            sum += closedForm(c.kinds[k], c.par[k], c.u, c.v);
        const cplx got = composite.sum(c.par, c.u, c.v);
        EXPECT_NEAR(got.real(), sum.real(), 1e-12);
        EXPECT_NEAR(got.imag(), sum.imag(), 1e-12);
        const cplx V = composite.visibility(c.par, c.u, c.v);
        const cplx expected = normalised(c.kinds, c.par, c.u, c.v);
        EXPECT_NEAR(V.real(), expected.real(), 1e-12);
        EXPECT_NEAR(V.imag(), expected.imag(), 1e-12);
    }
}

TEST(Composite, DerivativesMatchFiniteDifferencesOfTheClosedForms) {
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Composite composite(c.kinds, &model_);
        const int n = static_cast<int>(c.kinds.size());
        std::vector<Slots> slots(n);
        for (int k = 0; k < n; ++k)
            for (int j = 0; j < 6; ++j)
                slots[k][j] = 6 * k + j;
        std::vector<cplx> d(6 * n, cplx(99, 99));
        composite.visibility(c.par, c.u, c.v, 0.0, slots.data(), d.data(), 6 * n);
        for (int k = 0; k < n; ++k)
            for (int j = 0; j < 6; ++j) {
                SCOPED_TRACE("component " + std::to_string(k) + ", parameter " + std::to_string(j));
                if (j >= composite.parameterCount(k)) {
                    EXPECT_EQ(d[6 * k + j], cplx(0)); // no such parameter
                    continue;
                }
                const double h = 1e-6;
                std::vector<Parameters> plus = c.par, minus = c.par;
                plus[k][j] += h;
                minus[k][j] -= h;
                const cplx expected =
                    (normalised(c.kinds, plus, c.u, c.v) - normalised(c.kinds, minus, c.u, c.v)) /
                    (2 * h);
                EXPECT_NEAR(d[6 * k + j].real(), expected.real(), 1e-7);
                EXPECT_NEAR(d[6 * k + j].imag(), expected.imag(), 1e-7);
            }
    }
}

// A routine whose value and pairs are fixed numbers, so that the unwinding
// of the pairs is seen on its own: pairs 1 and 2 are minus the derivatives
// of the value, pairs 3 and up those of the value of opposite phase sign.
void knownPairs(const int *, const int *npar, const double *, const double *, const double *,
                double *value, double *derivatives) {
    value[0] = 0.6;
    value[1] = -0.2;
    for (int k = 0; k < *npar; ++k) {
        derivatives[2 * k] = k + 1.0;
        derivatives[2 * k + 1] = 0.5 * k;
    }
}

TEST(Composite, UnwindsThePairsIntoTheWantedSlotsOnly) {
    // Kind 99 is no kind model_ knows: the point source, x, y and flux.
    const Composite composite({2, 99}, &knownPairs);
    EXPECT_EQ(composite.parameterCount(0), 6);
    EXPECT_EQ(composite.parameterCount(1), 3);
    const std::vector<Parameters> par = {{0.3, -0.4, 2.0, 1, 1, 0}, {0, 0, 3.0, 0, 0, 0}};
    const double u = 0.05, v = 0.02;
    // Only the first component's y and shape parameter 2, and the second's
    // flux, are wanted, in an order of the caller's.
    const std::vector<Slots> slots = {{-1, 2, -1, -1, 0, -1}, {-1, -1, 1, -1, -1, -1}};
    std::vector<cplx> d(4, cplx(99, 99));
    const cplx V = composite.visibility(par, u, v, 0.0, slots.data(), d.data(), 4);

    const double flux = 5.0;
    const cplx R(0.6, -0.2);
    EXPECT_EQ(V, 2.0 * R / flux);
    const cplx back = std::polar(1.0, -2.0 * twoPi * (u * 0.3 + v * -0.4));
    const cplx y = -cplx(2.0, 0.5) / flux;
    const cplx shape = cplx(5.0, 2.0) * back / flux;
    const cplx secondFlux = cplx(3.0, 1.0) / flux - V / flux;
    EXPECT_NEAR(std::abs(d[0] - shape), 0.0, 1e-15);
    EXPECT_NEAR(std::abs(d[1] - secondFlux), 0.0, 1e-15);
    EXPECT_NEAR(std::abs(d[2] - y), 0.0, 1e-15);
    EXPECT_EQ(d[3], cplx(0)); // no parameter goes there
}

} // namespace
