// The Bessel functions and numeric helpers behind the component
// visibilities, shared by model_ and the value-only evaluator.
#include "model/special.h"

#include "common/constants.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace mirvo::model {

constexpr double eulerGamma = 0.5772156649015329;

// ---------------------------------------------------------------------------
// Machine constants and the guarded exponential.

constexpr double machineConstants[6] = {
    2.2250738585072014e-308, // smallest positive normalised double
    1.7976931348623157e+308, // largest double
    1.1102230246251565e-16,  // 2^-53, smallest relative spacing
    2.220446049250313e-16,   // 2^-52, largest relative spacing
    0.3010299956639812,      // log10(2)
    0.0,
};

double machineConstant(int i) {
    if (i < 1 || i > 6) return std::numeric_limits<double>::quiet_NaN();
    return machineConstants[i - 1];
}

// The limits are fixed on the first call; e^x below xmin would underflow
// towards 0, and the callers need a positive floor instead.
const ExpFloor &expFloor() {
    static const ExpFloor floor = [] {
        const double ymin = 2.0 * machineConstant(1);
        return ExpFloor{ymin, std::log(ymin)};
    }();
    return floor;
}

double guardedExp(double x) {
    const ExpFloor &floor = expFloor();
    if (x < floor.xmin) return floor.ymin;
    return std::exp(x);
}

// ---------------------------------------------------------------------------
// J0 and J1: rational approximations in x^2 below |x| = 8, asymptotic forms
// above (and for NaN, which fails the range test). About 8 digits; the
// coefficients must stay as they are, the models depend on these values.

double besselJ0(double x) {
    const double ax = std::fabs(x);
    if (ax < 8.0) return besselJ0Rational(x);
    const double z = 8.0 / ax;
    const double y = z * z;
    const double xx = ax - 0.785398164;
    const double p =
        1.0 + y * (-0.1098628627e-2 +
                   y * (0.2734510407e-4 + y * (-0.2073370639e-5 + y * 0.2093887211e-6)));
    const double q =
        -0.1562499995e-1 +
        y * (0.1430488765e-3 + y * (-0.6911147651e-5 + y * (0.7621095161e-6 - y * 0.934935152e-7)));
    return std::sqrt(0.636619772 / ax) * (std::cos(xx) * p - z * std::sin(xx) * q);
}

double besselJ1(double x) {
    const double ax = std::fabs(x);
    if (ax < 8.0) return besselJ1Rational(x);
    const double z = 8.0 / ax;
    const double y = z * z;
    const double xx = ax - 2.356194491;
    const double p =
        1.0 +
        y * (0.183105e-2 + y * (-0.3516396496e-4 + y * (0.2457520174e-5 + y * (-0.240337019e-6))));
    const double q =
        0.04687499995 +
        y * (-0.2002690873e-3 + y * (0.8449199096e-5 + y * (-0.88228987e-6 + y * 0.105787412e-6)));
    const double r = std::sqrt(0.636619772 / ax) * (std::cos(xx) * p - z * std::sin(xx) * q);
    return std::signbit(x) ? -r : r;
}

// Jn for n >= 2 on ax > 0. Upward recurrence is stable only while ax > n;
// below that, Miller's downward recurrence from an even start far above n,
// normalised with J0 + 2 (J2 + J4 + ...) = 1.
static double besselJnPositive(int n, double ax) {
    const double tox = 2.0 / ax;
    if (ax > n) {
        double previous = besselJ0(ax);
        double current = besselJ1(ax);
        for (int j = 1; j < n; ++j) {
            const double next = j * tox * current - previous;
            previous = current;
            current = next;
        }
        return current;
    }
    constexpr double bigNumber = 1.0e10;
    constexpr double bigInverse = 1.0e-10;
    // 64 bits: n + sqrt(40 n) exceeds the int range for n near INT_MAX.
    const std::int64_t start = static_cast<std::int64_t>(std::sqrt(static_cast<float>(40.0 * n)));
    const std::int64_t m = 2 * ((n + start) / 2);
    double bjp = 0.0;
    double bj = 1.0e9;
    double sum = 0.0;
    double result = 0.0;
    bool addToSum = false;
    for (std::int64_t j = m; j > 0; --j) {
        const double bjm = static_cast<double>(j) * tox * bj - bjp;
        bjp = bj;
        bj = bjm;
        // One rescale per step suffices while 2j/x stays below 1e10; for tiny
        // x against a large start index repeat it, or bj runs off to inf.
        while (std::fabs(bj) > bigNumber && std::isfinite(bj)) {
            bj *= bigInverse;
            bjp *= bigInverse;
            result *= bigInverse;
            sum *= bigInverse;
        }
        if (addToSum) sum += bj;
        addToSum = !addToSum;
        if (j == n) result = bjp;
    }
    return result / (2.0 * sum - bj);
}

// (x/2)^n / n!, the first term of the power series; for x < 1e-9 the next
// term is below 2.5e-19 of it. Falls to 0 where Jn underflows.
static double besselJnLeadingTerm(int n, double ax) {
    double term = 1.0;
    for (int k = 1; k <= n && term != 0.0; ++k)
        term *= 0.5 * ax / k;
    return term;
}

double besselJn(int n, double x) {
    if (n < 2) return 0.0;
    // Jn(0) = 0 for n >= 1. The recurrence divides by x, and for tiny x its
    // terms overflow; the leading term of the series is exact there.
    if (x == 0.0) return 0.0;
    const double ax = std::fabs(x);
    const double r = ax < 1.0e-9 ? besselJnLeadingTerm(n, ax) : besselJnPositive(n, ax);
    return (x < 0.0 && n % 2 != 0) ? -r : r;
}

// ---------------------------------------------------------------------------
// K0 and K1, to about 1e-14 relative.
//
// x <= 2: the ascending series
//   K0 = sum_k q^k / (k!)^2        (H_k - L)
//   K1 = 1/x + x/2 sum_k q^k / (k! (k+1)!) (L - (H_k + H_(k+1)) / 2)
// with q = x^2 / 4, L = ln(x / 2) + gamma and H_k the harmonic numbers.
// With q <= 1 the terms fall below 1e-17 of the sum by k = 13; the worst
// cancellation (at x = 2) costs about one digit.
//
// x > 2: e^x K_nu(x) = int_0^inf exp(-x (cosh t - 1)) cosh(nu t) dt, by the
// trapezoidal rule, which converges geometrically for this analytic,
// doubly exponentially decaying integrand. The step is limited by the
// width of the strip of analyticity (0.22) and, for large x, by the width
// of the peak (0.65 / sqrt(x)); the sum stops where the exponent reaches
// -40. That is 11 to 17 nodes, with errors below 1e-15 over (2, 707.1).

constexpr int seriesTerms = 16;

static double besselK0Series(double x) {
    const double q = 0.25 * x * x;
    const double l = std::log(0.5 * x) + eulerGamma;
    double term = 1.0;
    double harmonic = 0.0;
    double sum = -l;
    for (int k = 1; k < seriesTerms; ++k) {
        term *= q / (static_cast<double>(k) * k);
        harmonic += 1.0 / k;
        sum += term * (harmonic - l);
    }
    return sum;
}

static double besselK1Series(double x) {
    const double q = 0.25 * x * x;
    const double l = std::log(0.5 * x) + eulerGamma;
    double term = 1.0;
    double harmonic = 0.0;     // H_k
    double harmonicNext = 1.0; // H_(k+1)
    double sum = l - 0.5 * (harmonic + harmonicNext);
    for (int k = 1; k < seriesTerms; ++k) {
        term *= q / (static_cast<double>(k) * (k + 1));
        harmonic = harmonicNext;
        harmonicNext += 1.0 / (k + 1);
        sum += term * (l - 0.5 * (harmonic + harmonicNext));
    }
    return 1.0 / x + 0.5 * x * sum;
}

// e^x K0(x) and e^x K1(x) for x > 2, from the same nodes.
static BesselKPair scaledBesselKIntegrals(double x) {
    const double step = std::fmin(0.22, 0.65 / std::sqrt(x));
    const double tEnd = std::acosh(1.0 + 40.0 / x);
    const int nodes = static_cast<int>(std::ceil(tEnd / step));
    double sum0 = 0.5;
    double sum1 = 0.5;
    for (int k = 1; k <= nodes; ++k) {
        const double s = std::sinh(0.5 * k * step);
        // cosh t - 1 = 2 sinh^2(t/2), without the cancellation near t = 0.
        const double coshMinusOne = 2.0 * s * s;
        const double e = std::exp(-x * coshMinusOne);
        sum0 += e;
        sum1 += e * (1.0 + coshMinusOne);
    }
    return {step * sum0, step * sum1};
}

double besselK0(double x) {
    if (std::isnan(x)) return x;
    if (x <= 0.0) return 0.0;
    if (x > 86.4) return 0.0;
    if (x > 2.0) return std::exp(-x) * scaledBesselKIntegrals(x).k0;
    if (x > 3.2e-8) return besselK0Series(x);
    return -(std::log(0.5 * x) + eulerGamma);
}

double besselK1(double x) {
    if (std::isnan(x)) return x;
    if (x <= 0.0) return 0.0;
    if (x <= 5.9e-39) return 1.6949152542372881e+38;
    if (x >= 707.1) return 0.0;
    if (x <= 7.9e-10) return 1.0 / x;
    if (x <= 2.0) return besselK1Series(x);
    return std::exp(-x) * scaledBesselKIntegrals(x).k1;
}

// Both functions at one argument, equal to besselK0(x) and besselK1(x),
// sharing the quadrature where both use it.
BesselKPair besselK0K1(double x) {
    if (x > 2.0 && x <= 86.4) {
        const BesselKPair scaled = scaledBesselKIntegrals(x);
        const double e = std::exp(-x);
        return {e * scaled.k0, e * scaled.k1};
    }
    return {besselK0(x), besselK1(x)};
}

} // namespace mirvo::model
