// Source-component visibilities and Bessel functions, checked against
// references computed here by other means (integral representations and
// power series in long double, tabulated values, closed forms of the
// components, a numerical Hankel transform of the limb-darkened disk) and
// against finite differences of the documented functions.
#include "mirvo/model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

using cplx = std::complex<double>;

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();
const double dblMin = std::numeric_limits<double>::min();
const double twoPi = 2.0 * M_PI;

// ---------------------------------------------------------------------------
// References, in long double (64-bit mantissa).

const long double lPi = 3.141592653589793238462643383279502884L;
const long double lGamma = 0.577215664901532860606512090082402431L;

// Bessel's integral Jn(x) = 1/(2 pi) int_0^2pi cos(n t - x sin t) dt. The
// integrand is periodic and entire, so the trapezoidal rule on M points is
// exact up to aliased terms of order J_(M-n)(x), negligible for
// M > 2 (n + |x|) + 60; no cancellation, rounding about 1e-18.
double jReference(int n, double x) {
    const int m = 2 * (n + static_cast<int>(std::fabs(x))) + 60;
    long double sum = 0;
    for (int j = 0; j < m; ++j) {
        const long double t = 2 * lPi * j / m;
        sum += std::cos(n * t - x * std::sin(t));
    }
    return static_cast<double>(sum / m);
}

// K0 and K1. Below x = 0.05 the ascending series (two or three terms
// matter). From 0.05 on the Laplace-type integrals
//   K0(x) = 2 e^-x / sqrt(x) int_0^inf e^(-s^2) / sqrt(2 + s^2 / x) ds
//   K1(x) = 2 e^-x / sqrt(x) int_0^inf e^(-s^2) s^2 sqrt(2 + s^2 / x) ds
// (from K_nu = c int_1^inf e^(-xt) (t^2 - 1)^(nu - 1/2) dt with
// t = 1 + s^2 / x), by the trapezoidal rule: the integrands are even and
// analytic up to the branch points at s = +-i sqrt(2x), so a step of a tenth
// of that distance leaves errors near e^-60.
double kReference(int nu, double x) {
    const long double lx = x;
    if (x < 0.05) {
        const long double q = lx * lx / 4;
        const long double l = std::log(lx / 2) + lGamma;
        long double term = 1, harmonic = 0, sum;
        if (nu == 0) {
            sum = -l;
            for (int k = 1; k < 30; ++k) {
                term *= q / (static_cast<long double>(k) * k);
                harmonic += 1.0L / k;
                sum += term * (harmonic - l);
            }
            return static_cast<double>(sum);
        }
        long double harmonicNext = 1;
        sum = l - (harmonic + harmonicNext) / 2;
        for (int k = 1; k < 30; ++k) {
            term *= q / (static_cast<long double>(k) * (k + 1));
            harmonic = harmonicNext;
            harmonicNext += 1.0L / (k + 1);
            sum += term * (l - (harmonic + harmonicNext) / 2);
        }
        return static_cast<double>(1 / lx + lx / 2 * sum);
    }
    const long double h = std::min(0.125L, std::sqrt(2 * lx) / 10);
    long double sum = 0;
    for (int k = 0; k * h < 9.5L; ++k) {
        const long double s2 = (k * h) * (k * h);
        const long double root = std::sqrt(2 + s2 / lx);
        const long double f = std::exp(-s2) * (nu == 0 ? 1 / root : s2 * root);
        sum += k == 0 ? f / 2 : f;
    }
    return static_cast<double>(2 * std::exp(-lx) / std::sqrt(lx) * h * sum);
}

// ---------------------------------------------------------------------------
// Calls through the host convention.

double j0(double x) {
    return mth_bessj0_(&x);
}
double j1(double x) {
    return mth_bessj1_(&x);
}
double jn(int n, double x) {
    return mth_bessj_(&n, &x);
}
double k0(double x) {
    return mth_bessk0_(&x);
}
double k1(double x) {
    return mth_bessk1_(&x);
}
double zExp(double x) {
    return z_exp_(&x);
}
double d1mach(int i) {
    return d1mach_(&i);
}

struct Evaluation {
    cplx value;
    std::vector<cplx> pairs;
};

// Shape parameters of every kind 0 to 12, as the table of kinds lists them;
// everything else is the point source.
int ownParameters(int kind) {
    static const int own[13] = {0, 0, 3, 1, 1, 2, 1, 1, 1, 3, 1, 3, 3};
    return kind >= 0 && kind <= 12 ? own[kind] : 0;
}

// Both arrays are heap blocks of exactly the documented size (par
// max(npar, 3 + own), derivatives max(npar, 3) pairs), so that the address
// sanitizer sees any access beyond them. par is padded with zeros.
Evaluation evaluate(int kind, double u, double v, const std::vector<double> &par, int npar) {
    const size_t pairs = static_cast<size_t>(std::max(npar, 3));
    const size_t size = std::max(pairs, static_cast<size_t>(3 + ownParameters(kind)));
    std::unique_ptr<double[]> p(new double[size]);
    for (size_t i = 0; i < size; ++i)
        p[i] = i < par.size() ? par[i] : 0.0;
    std::unique_ptr<double[]> d(new double[2 * pairs]);
    double value[2];
    model_(&kind, &npar, &u, &v, p.get(), value, d.get());
    Evaluation e{{value[0], value[1]}, {}};
    for (size_t i = 0; i < pairs; ++i)
        e.pairs.emplace_back(d[2 * i], d[2 * i + 1]);
    return e;
}

Evaluation evaluate(int kind, double u, double v, const std::vector<double> &par) {
    return evaluate(kind, u, v, par, static_cast<int>(par.size()));
}

// e^(-i psi) for the offsets par[0], par[1].
cplx shift(double u, double v, const std::vector<double> &par) {
    return std::polar(1.0, -twoPi * (u * par[0] + v * par[1]));
}

// ---------------------------------------------------------------------------
// J0, J1, Jn.

TEST(BesselJ, ZeroAndOneAgreeWithBesselsIntegralToEightDigits) {
    // Both sides of |x| = 8, where the approximation changes form.
    const double xs[] = {0.01,   0.3,   1.0,  2.404825557695773,
                         3.8317, 5.5,   7.9,  7.999,
                         8.0,    8.001, 9.3,  14.0,
                         23.7,   39.5,  -0.7, -6.1,
                         -8.5,   -31.0};
    for (double x : xs) {
        SCOPED_TRACE(x);
        EXPECT_NEAR(j0(x), jReference(0, x), 1e-8);
        EXPECT_NEAR(j1(x), jReference(1, x), 1e-8);
    }
}

TEST(BesselJ, AreExactlyThePublishedApproximations) {
    // The approximation itself (not the true function, from which it differs
    // by 1e-10 to 4e-9 at these points), evaluated in 40-digit arithmetic
    // from the published coefficients.
    struct Case {
        double x;
        double j0;
        double j1;
    };
    const Case cases[] = {
        {0.5, 0.93846980742354058082, 0.24226845767957010154},
        {3.7, -0.39923020226108057131, 0.053833987690575795953},
        {7.5, 0.26633965760544332408, 0.1352484238519072296},
        {8.5, 0.041939251981094896687, 0.27312196357148647774},
        {12.0, 0.047689310653329234511, -0.22344710446120492495},
        {40.0, 0.0073668906591399329634, 0.12603831798005402056},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.x);
        // Rounding of the degree-5 rational form in doubles: about 1e-15.
        EXPECT_NEAR(j0(c.x), c.j0, 5e-15);
        EXPECT_NEAR(j1(c.x), c.j1, 5e-15);
    }
}

TEST(BesselJ, ValuesAtZeroComeFromTheRationalForm) {
    EXPECT_EQ(j0(0.0), 57568490574.0 / 57568490411.0);
    EXPECT_GT(j0(0.0), 1.0);
    EXPECT_EQ(j1(0.0), 0.0);
}

TEST(BesselJ, ParityOnBothSidesOfEight) {
    for (double x : {0.4, 3.0, 7.999, 8.0, 8.001, 12.5, 60.0}) {
        SCOPED_TRACE(x);
        EXPECT_EQ(j0(-x), j0(x));
        EXPECT_EQ(j1(-x), -j1(x));
    }
}

TEST(BesselJ, NotANumberPropagates) {
    EXPECT_TRUE(std::isnan(j0(nan)));
    EXPECT_TRUE(std::isnan(j1(nan)));
    EXPECT_TRUE(std::isnan(jn(2, nan)));
}

TEST(BesselJn, AgreesWithBesselsIntegral) {
    struct Case {
        int n;
        double x;
        double tolerance;
    };
    // Upward recurrence when |x| > n inherits the 8 digits of J0 and J1;
    // the downward start index limits accuracy for x just below n.
    const Case cases[] = {
        {2, 10.0, 1e-8},  {2, 1.5, 1e-8},   {2, 0.2, 1e-12}, {2, 1.99, 3e-7},  {3, 4.0, 1e-8},
        {5, 3.0, 1e-8},   {5, 12.0, 1e-8},  {10, 5.0, 1e-9}, {10, 30.0, 1e-8}, {20, 19.0, 1e-8},
        {2, -10.0, 1e-8}, {3, -10.0, 1e-8}, {4, -3.0, 1e-8}, {7, -25.0, 1e-8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "n=" << c.n << " x=" << c.x);
        EXPECT_NEAR(jn(c.n, c.x), jReference(c.n, c.x), c.tolerance);
    }
}

TEST(BesselJn, NegativeArgumentsFollowParity) {
    // J2(10) = 0.2546303137; recurring downwards on -10 itself gave about 0.5.
    EXPECT_NEAR(jn(2, -10.0), 0.2546303137, 1e-8);
    EXPECT_EQ(jn(2, -10.0), jn(2, 10.0));
    EXPECT_EQ(jn(3, -10.0), -jn(3, 10.0));
    EXPECT_EQ(jn(3, -1.5), -jn(3, 1.5));
}

TEST(BesselJn, OrdersBelowTwoGiveZero) {
    for (int n : {1, 0, -1, INT_MIN})
        EXPECT_EQ(jn(n, 2.5), 0.0) << n;
}

TEST(BesselJn, ZeroAndTinyArgumentsGiveTheTrueValue) {
    struct Case {
        int n;
        double x;
        double expected; // (x/2)^n / n!, 0 where that underflows
    };
    // clang-format off
    const Case cases[] = {
        {2, 0.0, 0.0},
        {5, -0.0, 0.0},
        {2, 1e-100, 1.25e-201},
        {3, -1e-100, -1e-300 / 48.0},
        {2, 2e-9, 5e-19},
        {10, 1e-300, 0.0},
        {100, 1e-10, 0.0},
        // Recurrence steps 2j/x far above the 1e10 rescaling bound.
        {200, 1.5e-9, 0.0},
        {2000, 1e-7, 0.0},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "n=" << c.n << " x=" << c.x);
        const double r = jn(c.n, c.x);
        ASSERT_FALSE(std::isnan(r));
        EXPECT_NEAR(r, c.expected, 1e-14 * std::fabs(c.expected));
    }
}

TEST(BesselJn, TableFillWritesOrdersOneToN) {
    const double x = 4.2;
    double values[8];
    std::fill(values, values + 8, -7.0);
    int n = 6;
    mth_bessjn_(&x, values, &n);
    EXPECT_EQ(values[0], j1(x));
    for (int i = 2; i <= n; ++i)
        EXPECT_EQ(values[i - 1], jn(i, x)) << i;
    EXPECT_NEAR(values[5], jReference(6, x), 1e-8);
    EXPECT_EQ(values[6], -7.0);

    for (int small : {1, 0, -4}) {
        std::fill(values, values + 8, -7.0);
        mth_bessjn_(&x, values, &small);
        EXPECT_EQ(values[0], j1(x)) << small;
        EXPECT_EQ(values[1], -7.0) << small;
    }
}

// ---------------------------------------------------------------------------
// K0, K1.

TEST(BesselK, AgreeWithReferenceToOneInTenToTheFourteenth) {
    struct Range {
        int order;
        double low;
        double high;
    };
    // Open at the low end where a guard takes over; K0 and K1 are
    // evaluated up to their upper limits (K1 there is subnormal, still
    // about 1e-15 relative).
    const Range ranges[] = {{0, 3.3e-8, 86.4}, {1, 8.0e-10, 707.0}};
    for (const Range &r : ranges) {
        std::vector<double> xs = {
            1.0, std::nextafter(1.0, 2.0), 2.0, std::nextafter(2.0, 3.0), 4.0, 0.05, r.high};
        const int steps = 600;
        for (int i = 0; i <= steps; ++i)
            xs.push_back(r.low * std::pow(r.high / r.low, static_cast<double>(i) / steps));
        for (double x : xs) {
            const double expected = kReference(r.order, x);
            const double got = r.order == 0 ? k0(x) : k1(x);
            ASSERT_NEAR(got, expected, 1e-14 * expected) << "K" << r.order << "(" << x << ")";
        }
    }
}

TEST(BesselK, KnownValues) {
    struct Case {
        int order;
        double x;
        double expected; // 20 significant digits, from 30-digit arithmetic
    };
    const Case cases[] = {
        {0, 1e-6, 13.931442073626419413},       {1, 1e-6, 999999.99999278427896},
        {0, 0.01, 4.7212447301610949651},       {1, 0.01, 99.973894118296247643},
        {0, 1.0, 0.42102443824070833334},       {1, 1.0, 0.60190723019723457474},
        {0, 5.0, 3.6910983340425942747e-3},     {1, 5.0, 4.0446134454521642084e-3},
        {0, 20.0, 5.7412378153365242927e-10},   {1, 100.0, 4.6798537356369092866e-45},
        {1, 700.0, 4.6731107967079661091e-306},
    };
    for (const Case &c : cases) {
        const double got = c.order == 0 ? k0(c.x) : k1(c.x);
        EXPECT_NEAR(got, c.expected, 1e-14 * c.expected) << "K" << c.order << "(" << c.x << ")";
    }
}

TEST(BesselK, GuardValuesAndRangeLimits) {
    struct Case {
        const char *name;
        double (*function)(double);
        double x;
        double expected;
    };
    const double tiny = 1e-9;
    const Case cases[] = {
        {"K0", k0, 0.0, 0.0},
        {"K0", k0, -1.0, 0.0},
        {"K0", k0, -inf, 0.0},
        {"K0", k0, std::nextafter(86.4, 87.0), 0.0},
        {"K0", k0, 500.0, 0.0},
        {"K0", k0, inf, 0.0},
        {"K0", k0, tiny, -(std::log(tiny / 2) + 0.5772156649015329)},
        {"K0", k0, 3.2e-8, -(std::log(3.2e-8 / 2) + 0.5772156649015329)},
        {"K1", k1, 0.0, 0.0},
        {"K1", k1, -2.0, 0.0},
        {"K1", k1, 5.9e-39, 1.6949152542372881e+38},
        {"K1", k1, 1e-300, 1.6949152542372881e+38},
        {"K1", k1, 4.9e-324, 1.6949152542372881e+38},
        {"K1", k1, std::nextafter(5.9e-39, 1.0), 1.0 / std::nextafter(5.9e-39, 1.0)},
        {"K1", k1, 1e-35, 1e35},
        {"K1", k1, 1e-20, 1e20},
        {"K1", k1, 7.9e-10, 1.0 / 7.9e-10},
        {"K1", k1, 707.1, 0.0},
        {"K1", k1, 1e300, 0.0},
        {"K1", k1, inf, 0.0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.function(c.x), c.expected) << c.name << "(" << c.x << ")";
    EXPECT_GT(k0(86.4), 0.0);
    EXPECT_GT(k1(std::nextafter(707.1, 0.0)), 0.0);
    EXPECT_TRUE(std::isnan(k0(nan)));
    EXPECT_TRUE(std::isnan(k1(nan)));
}

// ---------------------------------------------------------------------------
// Guarded exponential and machine constants.

TEST(GuardedExp, FloorsAtTwiceTheSmallestNormalisedDouble) {
    const double floor = 2.0 * dblMin;
    const double xmin = std::log(floor); // about -707.703
    EXPECT_EQ(zExp(-800.0), floor);
    EXPECT_EQ(zExp(-inf), floor);
    EXPECT_EQ(zExp(-1e308), floor);
    EXPECT_EQ(zExp(std::nextafter(xmin, -inf)), floor);
    EXPECT_NEAR(zExp(-707.0) / 8.9908612264554188e-308, 1.0, 1e-15);
    // At xmin itself e^x is used; x carries 1e-13 of rounding at 707.
    EXPECT_NEAR(zExp(xmin) / floor, 1.0, 1e-13);
    EXPECT_EQ(zExp(0.0), 1.0);
    EXPECT_NEAR(zExp(1.0), 2.718281828459045, 4e-16);
    EXPECT_EQ(zExp(inf), inf);
    EXPECT_TRUE(std::isnan(zExp(nan)));
}

TEST(MachineConstants, TableAndOutOfRangeIndices) {
    struct Case {
        int index;
        double expected;
    };
    const Case cases[] = {
        {1, dblMin},
        {2, std::numeric_limits<double>::max()},
        {3, std::ldexp(1.0, -53)},
        {4, std::ldexp(1.0, -52)},
        {5, 0.30102999566398119521},
        {6, 0.0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(d1mach(c.index), c.expected) << c.index;
    for (int bad : {0, 7, -1, INT_MAX, INT_MIN})
        EXPECT_TRUE(std::isnan(d1mach(bad))) << bad;
}

// ---------------------------------------------------------------------------
// Component values against closed forms.

// V of a uniform disk of diameter d at frequency radius rho.
double diskReference(double d, double rho) {
    const double x = M_PI * d * rho;
    return x == 0.0 ? 1.0 : 2.0 * jReference(1, x) / x;
}

// Quadratic limb darkening: V = int I(mu) J0(x t) t dt / int I(mu) t dt over
// the unit disk radius t, mu = sqrt(1 - t^2). With t = sin a the integrand
// is smooth on [0, pi/2]; Simpson's rule on 2000 panels.
double limbDarkenedReference(double x, double lin, double quadratic) {
    const int panels = 2000;
    const double h = M_PI / 2 / panels;
    long double num = 0, den = 0;
    for (int i = 0; i <= panels; ++i) {
        const double a = i * h;
        const double mu = std::cos(a);
        const double t = std::sin(a);
        const double intensity = 1 - lin * (1 - mu) - quadratic * (1 - mu) * (1 - mu);
        const double weight = (i == 0 || i == panels) ? 1 : (i % 2 ? 4 : 2);
        const long double f = weight * intensity * t * mu;
        num += f * jReference(0, x * t);
        den += f;
    }
    return static_cast<double>(num / den);
}

// Frequency components along and across a position angle given in degrees,
// measured from the v axis towards the u axis.
double along(double u, double v, double degrees) {
    const double t = degrees * M_PI / 180;
    return u * std::sin(t) + v * std::cos(t);
}
double across(double u, double v, double degrees) {
    const double t = degrees * M_PI / 180;
    return u * std::cos(t) - v * std::sin(t);
}

// A Gaussian of full width at half maximum w transforms to
// exp(-pi^2 w^2 f^2 / (4 ln 2)).
const double gaussianScale = M_PI * M_PI / (4 * std::log(2.0));

TEST(Model, ValuesAgreeWithClosedForms) {
    using Shape = cplx (*)(double u, double v, const std::vector<double> &p);
    struct Case {
        const char *name;
        int kind;
        std::vector<double> par;
        double tolerance; // relative to the flux
        Shape shape;      // centred unit-flux visibility
    };
    const Case cases[] = {
        {"point",
         1,
         {0.3, -0.2, 1.7},
         1e-15,
         [](double, double, const std::vector<double> &) { return cplx(1.0); }},
        {"elliptical gaussian",
         2,
         {0.1, 0.2, 2.0, 1.5, 0.6, 35.0},
         1e-12,
         [](double u, double v, const std::vector<double> &p) {
             const double a = along(u, v, p[5]) * p[3];
             const double b = across(u, v, p[5]) * p[4];
             return cplx(std::exp(-gaussianScale * (a * a + b * b)));
         }},
        {"circular gaussian",
         3,
         {-0.4, 0.25, 0.8, 1.1},
         1e-12,
         [](double u, double v, const std::vector<double> &p) {
             return cplx(std::exp(-gaussianScale * p[3] * p[3] * (u * u + v * v)));
         }},
        {"uniform disk",
         4,
         {0.2, 0.0, 1.3, 2.5},
         2e-8,
         [](double u, double v, const std::vector<double> &p) {
             return cplx(diskReference(p[3], std::hypot(u, v)));
         }},
        {"annulus",
         5,
         {0.0, 0.1, 1.0, 3.0, 1.2},
         1e-7,
         [](double u, double v, const std::vector<double> &p) {
             const double a = p[3], b = p[4], rho = std::hypot(u, v);
             return cplx((a * a * diskReference(a, rho) - b * b * diskReference(b, rho)) /
                         (a * a - b * b));
         }},
        {"exponential disk",
         6,
         {0.0, 0.0, 2.0, 0.9},
         1e-14,
         [](double u, double v, const std::vector<double> &p) {
             const double r = p[3] * std::hypot(u, v) / std::log(2.0);
             return cplx(1.0 / std::pow(1 + r * r, 1.5));
         }},
        {"K0 profile",
         7,
         {0.1, 0.1, 1.0, 0.7},
         1e-13,
         [](double u, double v, const std::vector<double> &p) {
             return cplx(kReference(0, M_PI * p[3] * std::hypot(u, v)));
         }},
        {"exponential visibility",
         8,
         {0.0, 0.3, 1.0, 0.6},
         1e-14,
         [](double u, double v, const std::vector<double> &p) {
             return cplx(std::exp(-M_PI * p[3] * std::hypot(u, v) / 0.5098245739936829));
         }},
        {"elliptical disk",
         9,
         {0.05, 0.0, 1.0, 3.0, 1.4, 120.0},
         2e-8,
         [](double u, double v, const std::vector<double> &p) {
             const double a = along(u, v, p[5]) * p[3];
             const double b = across(u, v, p[5]) * p[4];
             return cplx(diskReference(1.0, std::hypot(a, b)));
         }},
        {"thin ring",
         10,
         {0.0, 0.0, 1.5, 2.2},
         2e-8,
         [](double u, double v, const std::vector<double> &p) {
             return cplx(jReference(0, M_PI * p[3] * std::hypot(u, v)));
         }},
        {"limb-darkened disk",
         11,
         {0.1, -0.1, 1.0, 2.4, 0.45, 0.2},
         2e-7,
         [](double u, double v, const std::vector<double> &p) {
             return cplx(limbDarkenedReference(M_PI * p[3] * std::hypot(u, v), p[4], p[5]));
         }},
        {"pair",
         12,
         {0.1, -0.3, 2.0, 0.4, 1.5, 60.0},
         1e-13,
         [](double u, double v, const std::vector<double> &p) {
             // Unit source at the origin, R at separation s along angle t.
             const cplx second = p[3] * std::polar(1.0, -twoPi * p[4] * along(u, v, p[5]));
             return (1.0 + second) / (1.0 + p[3]);
         }},
    };
    const double points[][2] = {{0.13, 0.05}, {-0.31, 0.22}, {0.02, -0.6}, {0.7, 0.9}};
    for (const Case &c : cases) {
        for (const auto &pt : points) {
            const double u = pt[0], v = pt[1];
            SCOPED_TRACE(testing::Message() << c.name << " at (" << u << ", " << v << ")");
            const cplx expected = c.par[2] * c.shape(u, v, c.par) * shift(u, v, c.par);
            const cplx got = evaluate(c.kind, u, v, c.par).value;
            EXPECT_NEAR(got.real(), expected.real(), c.tolerance * c.par[2]);
            EXPECT_NEAR(got.imag(), expected.imag(), c.tolerance * c.par[2]);
        }
    }
}

// ---------------------------------------------------------------------------
// Identities between kinds.

TEST(Model, PointKindsAreFluxTimesPhaseAndWriteThreePairs) {
    const std::vector<double> par = {0.37, -0.12, 2.5};
    const double u = 0.8, v = -1.3;
    const cplx expected = 2.5 * shift(u, v, par);
    for (int kind : {0, 1, 13, -1, 99, INT_MAX, INT_MIN}) {
        SCOPED_TRACE(kind);
        // Pair 4 of a four-pair block must stay untouched with npar = 3.
        double p[3] = {par[0], par[1], par[2]};
        double d[8];
        std::fill(d, d + 8, 42.0);
        double value[2];
        int npar = 3;
        model_(&kind, &npar, &u, &v, p, value, d);
        EXPECT_NEAR(value[0], expected.real(), 4e-15);
        EXPECT_NEAR(value[1], expected.imag(), 4e-15);
        EXPECT_EQ(d[6], 42.0);
        EXPECT_EQ(d[7], 42.0);
        const Evaluation reference = evaluate(1, u, v, par);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(d[2 * i], reference.pairs[i].real());
            EXPECT_EQ(d[2 * i + 1], reference.pairs[i].imag());
        }
        // A shape parameter passed along changes nothing and gets a zero pair.
        const Evaluation withShape = evaluate(kind, u, v, {par[0], par[1], par[2], 1.5});
        EXPECT_EQ(withShape.value, reference.value);
        EXPECT_EQ(withShape.pairs[3], cplx(0.0, 0.0));
    }
}

TEST(Model, EveryKindButK0GivesTheFluxAtTheOrigin) {
    const std::vector<double> shapes[] = {
        {},
        {},
        {1.5, 0.6, 35.0},
        {1.1},
        {2.5},
        {3.0, 1.2},
        {0.9},
        {0.7},
        {0.6},
        {3.0, 1.4, 120.0},
        {2.2},
        {2.4, 0.45, 0.2},
        {0.4, 1.5, 60.0},
    };
    for (int kind = 0; kind <= 12; ++kind) {
        SCOPED_TRACE(kind);
        std::vector<double> par = {0.3, -0.4, 1.75};
        par.insert(par.end(), shapes[kind].begin(), shapes[kind].end());
        const cplx got = evaluate(kind, 0.0, 0.0, par).value;
        const double expected = kind == 7 ? 0.0 : 1.75;
        EXPECT_NEAR(got.real(), expected, 1e-15);
        EXPECT_EQ(got.imag(), 0.0);
    }
}

TEST(Model, AnnulusWithEqualDiametersIsZero) {
    const std::vector<double> par = {0.1, 0.2, 3.0, 1.7, 1.7};
    for (double u : {0.0, 0.2, -1.5}) {
        const Evaluation e = evaluate(5, u, 0.4, par);
        EXPECT_EQ(e.value, cplx(0.0, 0.0)) << u;
        EXPECT_EQ(e.pairs[3], cplx(0.0, 0.0)) << u;
        EXPECT_EQ(e.pairs[4], cplx(0.0, 0.0)) << u;
    }
}

TEST(Model, LimbDarkenedDiskWithoutDarkeningIsTheUniformDisk) {
    for (double u : {0.05, 0.3, 1.7}) {
        SCOPED_TRACE(u);
        const Evaluation ld = evaluate(11, u, 0.2, {0.1, 0.3, 1.2, 2.0, 0.0, 0.0});
        const Evaluation disk = evaluate(4, u, 0.2, {0.1, 0.3, 1.2, 2.0});
        EXPECT_NEAR(std::abs(ld.value - disk.value), 0.0, 1e-15);
        EXPECT_NEAR(std::abs(ld.pairs[3] - disk.pairs[3]), 0.0, 1e-14);
    }
}

TEST(Model, PairWithoutSecondFluxIsAPoint) {
    const Evaluation pair = evaluate(12, 0.4, -0.7, {0.2, 0.1, 1.5, 0.0, 2.0, 30.0});
    const Evaluation point = evaluate(1, 0.4, -0.7, {0.2, 0.1, 1.5});
    EXPECT_EQ(pair.value, point.value);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(pair.pairs[i], point.pairs[i]) << i;
}

TEST(Model, ExponentialsFloorInsteadOfUnderflowing) {
    const double floor = 2.0 * dblMin;
    struct Case {
        int kind;
        std::vector<double> par;
    };
    const Case cases[] = {
        {3, {0.0, 0.0, 2.0, 1.0}},
        {2, {0.0, 0.0, 2.0, 1.0, 1.0, 0.0}},
        {8, {0.0, 0.0, 2.0, 100.0}},
    };
    for (const Case &c : cases) {
        const cplx got = evaluate(c.kind, 100.0, 0.0, c.par).value;
        EXPECT_EQ(got.real(), 2.0 * floor) << c.kind;
        EXPECT_EQ(got.imag(), 0.0) << c.kind;
    }
}

// ---------------------------------------------------------------------------
// Derivative pairs against central differences of the documented functions:
// pairs 1 and 2 are -dR/dx0, -dR/dy0 of the returned value R; pairs 3 and
// up are derivatives of W = R exp(2 i psi).

TEST(Model, DerivativePairsMatchFiniteDifferences) {
    struct Case {
        int kind;
        std::vector<double> par;
        double u;
        double v;
    };
    const Case cases[] = {
        {1, {0.3, 0.2, 1.5}, 0.4, -0.6},
        {2, {0.3, -0.2, 1.7, 2.0, 1.2, 30.0}, 0.21, 0.13},
        {2, {0.0, 0.1, 1.0, 0.8, 1.9, 125.0}, -0.35, 0.3},
        {3, {0.1, 0.4, 2.0, 1.5}, 0.3, -0.2},
        {4, {0.2, 0.1, 1.3, 2.5}, 0.25, 0.15},
        {4, {0.0, 0.0, 1.0, 4.0}, 0.8, 0.5}, // x above 8: the asymptotic form
        {5, {0.1, 0.2, 1.0, 3.0, 1.2}, 0.2, 0.1},
        {5, {0.0, 0.0, 1.0, 0.9, 2.6}, -0.3, 0.25},
        {6, {0.2, 0.0, 1.1, 0.8}, 0.4, 0.3},
        {7, {0.1, 0.1, 1.0, 0.9}, 0.25, 0.2}, // series range
        {7, {0.0, 0.0, 1.0, 2.5}, 0.6, 0.3},  // integral range
        {8, {0.0, 0.3, 1.0, 0.6}, 0.3, -0.45},
        {9, {0.05, 0.0, 1.0, 3.0, 1.4, 40.0}, 0.2, 0.17},
        {10, {0.0, 0.1, 1.5, 2.2}, 0.3, 0.2},
        {11, {0.1, -0.1, 1.0, 2.4, 0.45, 0.2}, 0.3, 0.25}, // J2 upwards
        {11, {0.0, 0.0, 1.3, 1.6, 0.3, 0.35}, 0.15, 0.1},  // J2 downwards
        {12, {0.1, -0.3, 2.0, 0.4, 1.5, 60.0}, 0.2, 0.35},
    };
    for (const Case &c : cases) {
        const int npar = static_cast<int>(c.par.size());
        const Evaluation e = evaluate(c.kind, c.u, c.v, c.par);
        double scale = std::abs(e.value);
        for (const cplx &p : e.pairs)
            scale = std::max(scale, std::abs(p));
        for (int k = 0; k < npar; ++k) {
            SCOPED_TRACE(testing::Message() << "kind " << c.kind << " pair " << k + 1);
            const auto documented = [&](double delta) {
                std::vector<double> p = c.par;
                p[k] += delta;
                const cplx r = evaluate(c.kind, c.u, c.v, p).value;
                if (k < 2) return -r;
                return r * std::polar(1.0, 2 * twoPi * (c.u * p[0] + c.v * p[1]));
            };
            const double h = 1e-5 * std::max(1.0, std::fabs(c.par[k]));
            const cplx fd = (documented(h) - documented(-h)) / (2 * h);
            EXPECT_NEAR(e.pairs[k].real(), fd.real(), 2e-7 * scale);
            EXPECT_NEAR(e.pairs[k].imag(), fd.imag(), 2e-7 * scale);
        }
    }
}

// ---------------------------------------------------------------------------
// npar against the kind's own parameter count, and hostile input.

TEST(Model, PairsBeyondTheKindAreZero) {
    const Evaluation e = evaluate(3, 0.3, 0.1, {0.1, 0.2, 1.0, 1.5, 9.0, 9.0, 9.0, 9.0}, 8);
    EXPECT_NE(e.pairs[3], cplx(0.0, 0.0));
    for (int i = 4; i < 8; ++i)
        EXPECT_EQ(e.pairs[i], cplx(0.0, 0.0)) << i + 1;
}

bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// npar selects the pairs written, never the component: for every kind with
// shape parameters and every npar from 0 to 3 + own, the value and the
// pairs written are those of the full call, bit for bit, and nothing is
// written outside max(npar, 3) pairs.
TEST(Model, NparSelectsPairsButNeverTheShape) {
    struct Case {
        int kind;
        std::vector<double> par; // the whole component, 3 + own values
    };
    const Case cases[] = {
        {2, {0.1, -0.2, 1.7, 2.0, 1.2, 30.0}},
        {3, {0.1, 0.4, 2.0, 1.5}},
        {4, {0.2, 0.1, 1.3, 2.5}},
        {5, {0.1, 0.2, 1.0, 3.0, 1.2}},
        {6, {0.2, 0.0, 1.1, 0.8}},
        {7, {0.1, 0.1, 1.0, 0.9}},
        {8, {0.0, 0.3, 1.0, 0.6}},
        {9, {0.05, 0.0, 1.0, 3.0, 1.4, 40.0}},
        {10, {0.0, 0.1, 1.5, 2.2}},
        {11, {0.1, -0.1, 1.0, 2.4, 0.45, 0.2}},
        {12, {0.1, -0.3, 2.0, 0.4, 1.5, 60.0}},
    };
    const double u = 0.23, v = -0.17;
    // A value model_ never computes, in guard cells on both sides.
    const double guard = -1234567.890625;
    constexpr int margin = 4;
    for (const Case &c : cases) {
        const int full = static_cast<int>(c.par.size());
        ASSERT_EQ(full, 3 + ownParameters(c.kind)) << c.kind;
        const Evaluation reference = evaluate(c.kind, u, v, c.par, full);
        for (int npar = 0; npar <= full; ++npar) {
            SCOPED_TRACE(testing::Message() << "kind " << c.kind << ", npar " << npar);
            const int pairs = std::max(npar, 3);
            std::vector<double> value(2 + 2 * margin, guard);
            std::vector<double> d(2 * pairs + 2 * margin, guard);
            model_(&c.kind, &npar, &u, &v, c.par.data(), value.data() + margin, d.data() + margin);
            EXPECT_TRUE(sameBits(value[margin], reference.value.real()));
            EXPECT_TRUE(sameBits(value[margin + 1], reference.value.imag()));
            for (int k = 0; k < pairs; ++k) {
                EXPECT_TRUE(sameBits(d[margin + 2 * k], reference.pairs[k].real())) << k + 1;
                EXPECT_TRUE(sameBits(d[margin + 2 * k + 1], reference.pairs[k].imag())) << k + 1;
            }
            for (int k = 0; k < margin; ++k) {
                EXPECT_TRUE(sameBits(value[k], guard));
                EXPECT_TRUE(sameBits(value[margin + 2 + k], guard));
                EXPECT_TRUE(sameBits(d[k], guard));
                EXPECT_TRUE(sameBits(d[margin + 2 * pairs + k], guard));
            }
        }
    }
}

TEST(Model, LimbDarkenedDiskFittedOnItsDiameterKeepsItsCoefficients) {
    // A host fitting only the diameter passes the whole component with
    // npar = 4: the coefficients still darken the limb.
    const std::vector<double> limbDarkened = {0.1, 0.3, 1.2, 2.0, 0.6, 0.3};
    const std::vector<double> disk = {0.1, 0.3, 1.2, 2.0};
    const double u = 0.3, v = 0.2;
    const Evaluation ld = evaluate(11, u, v, limbDarkened, 4);
    const Evaluation uniform = evaluate(4, u, v, disk, 4);
    const cplx expected = 1.2 * limbDarkenedReference(M_PI * 2.0 * std::hypot(u, v), 0.6, 0.3) *
                          shift(u, v, limbDarkened);
    EXPECT_NEAR(std::abs(ld.value - expected), 0.0, 2e-7);
    EXPECT_GT(std::abs(ld.value - uniform.value), 0.01);
    EXPECT_GT(std::abs(ld.pairs[3] - uniform.pairs[3]), 0.01);
}

TEST(Model, NparBelowThreeWritesThreePairsOfTheWholeComponent) {
    const std::vector<double> par = {0.1, 0.2, 1.0, 2.5};
    const Evaluation reference = evaluate(4, 0.3, 0.4, par, 4);
    for (int npar : {2, 0, -5, INT_MIN}) {
        SCOPED_TRACE(npar);
        const Evaluation e = evaluate(4, 0.3, 0.4, par, npar);
        ASSERT_EQ(e.pairs.size(), 3u);
        EXPECT_EQ(e.value, reference.value);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(e.pairs[i], reference.pairs[i]) << i + 1;
    }
}

TEST(Model, HostileValuesStayInsideTheArrays) {
    const double hostile[] = {nan, inf, -inf, 1e308, -1e308, 5e-324, 0.0, -0.0};
    for (int kind = -1; kind <= 14; ++kind) {
        for (int slot = 0; slot < 8; ++slot) {
            for (double x : hostile) {
                double u = 0.3, v = -0.2;
                std::vector<double> par = {0.1, 0.2, 1.0, 1.5, 0.7, 30.0};
                if (slot == 0)
                    u = x;
                else if (slot == 1)
                    v = x;
                else
                    par[slot - 2] = x;
                const Evaluation e = evaluate(kind, u, v, par);
                ASSERT_EQ(e.pairs.size(), 6u);
            }
        }
    }
}

} // namespace
