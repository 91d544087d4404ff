// Analytic source-component visibilities and the Bessel functions behind them.
#include "mirvo/model.h"

#include "common/constants.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace mirvo {
namespace {

constexpr double twoPi = 2.0 * pi;
constexpr double piSquared = pi * pi;
constexpr double degree = pi / 180.0;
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

struct ExpFloor {
    double ymin; // twice the smallest positive normalised double
    double xmin; // ln(ymin), about -707.7
};

// The limits are fixed on the first call; e^x below xmin would underflow
// towards 0, and the callers need a positive floor instead.
double guardedExp(double x) {
    static const ExpFloor floor = [] {
        const double ymin = 2.0 * machineConstant(1);
        return ExpFloor{ymin, std::log(ymin)};
    }();
    if (x < floor.xmin) return floor.ymin;
    return std::exp(x);
}

// ---------------------------------------------------------------------------
// J0 and J1: rational approximations in x^2 below |x| = 8, asymptotic forms
// above (and for NaN, which fails the range test). About 8 digits; the
// coefficients must stay as they are, the models depend on these values.

double besselJ0(double x) {
    const double ax = std::fabs(x);
    if (ax < 8.0) {
        const double y = x * x;
        const double p =
            57568490574.0 +
            y * (-13362590354.0 +
                 y * (651619640.7 + y * (-11214424.18 + y * (77392.33017 + y * (-184.9052456)))));
        const double q = 57568490411.0 +
                         y * (1029532985.0 +
                              y * (9494680.718 + y * (59272.64853 + y * (267.8532712 + y * 1.0))));
        return p / q;
    }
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
    if (ax < 8.0) {
        const double y = x * x;
        const double p =
            x *
            (72362614232.0 +
             y * (-7895059235.0 +
                  y * (242396853.1 + y * (-2972611.439 + y * (15704.48260 + y * (-30.16036606))))));
        const double q = 144725228442.0 +
                         y * (2300535178.0 +
                              y * (18583304.74 + y * (99447.43394 + y * (376.9991397 + y * 1.0))));
        return p / q;
    }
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
double besselJnPositive(int n, double ax) {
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
double besselJnLeadingTerm(int n, double ax) {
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

double besselK0Series(double x) {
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

double besselK1Series(double x) {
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

struct BesselKPair {
    double k0;
    double k1;
};

// e^x K0(x) and e^x K1(x) for x > 2, from the same nodes.
BesselKPair scaledBesselKIntegrals(double x) {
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

// ---------------------------------------------------------------------------
// Component visibilities.

struct Complex {
    double re;
    double im;
};

// The centred, unit-flux visibility of one kind and its partial derivatives
// with respect to the shape parameters p4, p5, p6 (angles per degree).
struct Shape {
    Complex value{1.0, 0.0};
    Complex derivative[3] = {};
};

struct Point {
    double u;
    double v;
    double rho;
};

struct SinCos {
    double sin;
    double cos;
};

SinCos sinCos(double angle) {
    SinCos r;
    ::sincos(angle, &r.sin, &r.cos);
    return r;
}

constexpr double gaussianFactor = -3.5597073312469;      // -pi^2 / (4 ln 2)
constexpr double twiceGaussianFactor = -7.1194146624938; // 2G, rounded on its own
constexpr double ln2 = 0.6931471805599453;
constexpr double exponentialScale = 0.5098245739936829;

Shape real(double value, double d4 = 0.0, double d5 = 0.0, double d6 = 0.0) {
    Shape s;
    s.value = {value, 0.0};
    s.derivative[0] = {d4, 0.0};
    s.derivative[1] = {d5, 0.0};
    s.derivative[2] = {d6, 0.0};
    return s;
}

Shape pointSource(const Point &, const double *) {
    return real(1.0);
}

Shape ellipticalGaussian(const Point &w, const double *p) {
    const SinCos t = sinCos(degree * p[2]);
    const double a = w.u * t.sin + w.v * t.cos;
    const double b = w.u * t.cos - w.v * t.sin;
    const double v = guardedExp(gaussianFactor * (p[0] * p[0] * a * a + p[1] * p[1] * b * b));
    return real(v, 2.0 * p[0] * gaussianFactor * a * a * v, 2.0 * p[1] * gaussianFactor * b * b * v,
                twiceGaussianFactor * a * b * (p[0] * p[0] - p[1] * p[1]) * degree * v);
}

Shape circularGaussian(const Point &w, const double *p) {
    const double rho2 = w.rho * w.rho;
    const double v = guardedExp(gaussianFactor * p[0] * p[0] * rho2);
    return real(v, 2.0 * p[0] * gaussianFactor * rho2 * v);
}

Shape uniformDisk(const Point &w, const double *p) {
    const double x = pi * p[0] * w.rho;
    if (x == 0.0) return real(1.0);
    const double v = 2.0 * besselJ1(x) / x;
    return real(v, 2.0 * (besselJ0(x) - v) / p[0]);
}

Shape uniformAnnulus(const Point &w, const double *p) {
    const double a = p[0];
    const double b = p[1];
    if (a == b) return real(0.0);
    const double diff = a * a - b * b;
    const double c1 = a * a / diff;
    const double c2 = -2.0 * a * b * b / (diff * diff);
    const double c3 = 2.0 * a * a * b / (diff * diff);
    // The disk of diameter d and, unless its argument is 0, the term of its
    // derivative with respect to d.
    struct Disk {
        double value;
        double slope;
    };
    const auto disk = [&w](double d) {
        const double x = pi * d * w.rho;
        if (x == 0.0) return Disk{1.0, 0.0};
        const double l = 2.0 * besselJ1(x) / x;
        return Disk{l, 2.0 * (besselJ0(x) - l) / d};
    };
    const Disk la = disk(a);
    const Disk lb = disk(b);
    const double v = c1 * la.value + (1.0 - c1) * lb.value;
    const double d4 = c2 * la.value + c1 * la.slope - c2 * lb.value;
    const double d5 = c3 * la.value + (1.0 - c1) * lb.slope - c3 * lb.value;
    return real(v, d4, d5);
}

Shape exponentialDisk(const Point &w, const double *p) {
    const double r = p[0] * w.rho / ln2;
    const double s = r * r;
    const double v = std::pow(1.0 + s, -1.5);
    return real(v, -3.0 * v * s / ((1.0 + s) * p[0]));
}

// No special case at x = 0: the guarded K0 and K1 give 0 there.
Shape besselK0Profile(const Point &w, const double *p) {
    const double x = pi * p[0] * w.rho;
    const BesselKPair k = besselK0K1(x);
    return real(k.k0, -k.k1 * x / p[0]);
}

Shape exponentialVisibility(const Point &w, const double *p) {
    const double x = pi * p[0] * w.rho / exponentialScale;
    const double v = guardedExp(-x);
    return real(v, -v * x / p[0]);
}

Shape ellipticalDisk(const Point &w, const double *p) {
    const SinCos t = sinCos(degree * p[2]);
    const double a = w.u * t.sin + w.v * t.cos;
    const double b = w.u * t.cos - w.v * t.sin;
    const double x = pi * std::sqrt((a * p[0]) * (a * p[0]) + (b * p[1]) * (b * p[1]));
    if (x == 0.0) return real(1.0);
    const double v = 2.0 * besselJ1(x) / x;
    const double g = 2.0 * (besselJ0(x) - v) / x; // dV/dx
    return real(v, piSquared * g * a * a * p[0] / x, piSquared * g * b * b * p[1] / x,
                piSquared * (g / x) * a * b * (p[0] * p[0] - p[1] * p[1]) * degree);
}

Shape thinRing(const Point &w, const double *p) {
    const double x = pi * p[0] * w.rho;
    if (x == 0.0) return real(1.0);
    return real(besselJ0(x), -pi * w.rho * besselJ1(x));
}

// Intensity ac + ad mu + aa mu^2; each power of mu contributes its own
// Bessel term, normalised by the total flux ae.
Shape limbDarkenedDisk(const Point &w, const double *p) {
    const double x = pi * p[0] * w.rho;
    if (x == 0.0) return real(1.0);
    // sqrt(pi/2) and 2/pi as the single-precision constants the models were
    // fitted with; their product is 1 only to about 1e-8.
    constexpr double k = 1.2533141374588013;
    constexpr double q = 0.6366197466850281;
    const double lin = p[1];
    const double quad = p[2];
    const SinCos t = sinCos(x);
    const double ac = 1.0 - lin - quad;
    const double ad = lin + 2.0 * quad;
    const double aa = -quad;
    const double ae = ac / 2.0 + ad / 3.0 + aa / 4.0;
    const double j0 = besselJ0(x);
    const double j1 = besselJ1(x);
    const double j2 = besselJn(2, x);
    const double a1 = j1 / x;
    const double a3 = j2 / (x * x);
    const double z = (t.sin / x - t.cos) * std::sqrt(q / x) / std::pow(x, 1.5);
    const double v = (ac * a1 + ad * k * z + 2.0 * aa * a3) / ae;
    const double d4 = (ac * (j0 - 2.0 * a1) +
                       (ad * k * std::sqrt(q) * (t.sin + 3.0 * t.cos / x - 3.0 * t.sin / (x * x)) +
                        2.0 * aa * (j1 - 4.0 * j2 / x)) /
                           x) /
                      (ae * p[0]);
    const double d5 =
        (a1 * (ac / 6.0 - ae) + k * z * (ae + ad / 6.0) + 2.0 * aa * a3 / 6.0) / (ae * ae);
    const double d6 =
        (a1 * (ac / 12.0 - ae) + k * z * (2.0 * ae + ad / 12.0) + 2.0 * a3 * (aa / 12.0 - ae)) /
        (ae * ae);
    return real(v, d4, d5, d6);
}

Shape pointPair(const Point &w, const double *p) {
    const double ratio = p[0];
    const double separation = p[1];
    const SinCos t = sinCos(degree * p[2]);
    const double along = w.u * t.sin + w.v * t.cos;
    const SinCos f = sinCos(twoPi * w.v * separation * t.cos + twoPi * w.u * separation * t.sin);
    const double norm = 1.0 + ratio;
    Shape s;
    s.value = {(1.0 + ratio * f.cos) / norm, -ratio * f.sin / norm};
    s.derivative[0] = {(f.cos - 1.0) / (norm * norm), -f.sin / (norm * norm)};
    const double d5 = -twoPi * ratio * along / norm;
    s.derivative[1] = {d5 * f.sin, d5 * f.cos};
    const double d6 = twoPi * ratio * separation * (w.v * t.sin - w.u * t.cos) * degree / norm;
    s.derivative[2] = {d6 * f.sin, d6 * f.cos};
    return s;
}

struct Kind {
    Shape (*evaluate)(const Point &, const double *);
    int own; // shape parameters p4 ... p(3 + own)
};

constexpr Kind kinds[] = {
    {pointSource, 0},      {pointSource, 0},     {ellipticalGaussian, 3},
    {circularGaussian, 1}, {uniformDisk, 1},     {uniformAnnulus, 2},
    {exponentialDisk, 1},  {besselK0Profile, 1}, {exponentialVisibility, 1},
    {ellipticalDisk, 3},   {thinRing, 1},        {limbDarkenedDisk, 3},
    {pointPair, 3},
};
constexpr int kindCount = sizeof(kinds) / sizeof(kinds[0]);
// Indexed by kind number; entry 0 is the point source too.
static_assert(kindCount == MIRVO_MODEL_BINARY + 1, "one entry per enum mirvo_model_kind");

const Kind &kindOf(int kind) {
    return kinds[(kind >= 0 && kind < kindCount) ? kind : 1];
}

// par holds max(npar, 3 + own) doubles and derivatives max(npar, 3) pairs.
// The shape always comes from all of the kind's own parameters; npar only
// says which derivative pairs the caller wants.
void componentVisibility(int kind, int npar, double u, double v, const double *par, double *value,
                         double *derivatives) {
    const Kind &k = kindOf(kind);
    double shapeParameters[3] = {};
    for (int i = 0; i < k.own; ++i)
        shapeParameters[i] = par[3 + i];
    const double x0 = par[0];
    const double y0 = par[1];
    const double flux = par[2];

    const Point w{u, v, std::sqrt(u * u + v * v)};
    const Shape s = k.evaluate(w, shapeParameters);

    const SinCos phase = sinCos(twoPi * v * y0 + twoPi * u * x0);
    const double vr = s.value.re;
    const double vi = s.value.im;
    const double re = flux * (vr * phase.cos + vi * phase.sin);
    const double im = flux * (vi * phase.cos - vr * phase.sin);
    value[0] = re;
    value[1] = im;

    derivatives[0] = -twoPi * u * im;
    derivatives[1] = twoPi * u * re;
    derivatives[2] = -twoPi * v * im;
    derivatives[3] = twoPi * v * re;
    derivatives[4] = vr * phase.cos - vi * phase.sin;
    derivatives[5] = vi * phase.cos + vr * phase.sin;

    // 64-bit position: npar may be as large as INT_MAX.
    for (std::int64_t position = 4; position <= npar; ++position) {
        double *pair = derivatives + 2 * (position - 1);
        const std::int64_t shapeIndex = position - 4;
        if (shapeIndex < k.own) {
            const Complex d = s.derivative[shapeIndex];
            pair[0] = flux * (phase.cos * d.re - phase.sin * d.im);
            pair[1] = flux * (phase.cos * d.im + phase.sin * d.re);
        } else {
            pair[0] = 0.0;
            pair[1] = 0.0;
        }
    }
}

} // namespace
} // namespace mirvo

extern "C" {

MIRVO_API void model_(const int *kind, const int *npar, const double *u, const double *v,
                      const double *par, double *value, double *derivatives) {
    mirvo::componentVisibility(*kind, *npar, *u, *v, par, value, derivatives);
}

MIRVO_API double mth_bessj0_(const double *x) {
    return mirvo::besselJ0(*x);
}
MIRVO_API double mth_bessj1_(const double *x) {
    return mirvo::besselJ1(*x);
}
MIRVO_API double mth_bessj_(const int *n, const double *x) {
    return mirvo::besselJn(*n, *x);
}

MIRVO_API void mth_bessjn_(const double *x, double *values, const int *n) {
    values[0] = mirvo::besselJ1(*x);
    // 64-bit counter: n may be INT_MAX.
    for (std::int64_t i = 2; i <= *n; ++i)
        values[i - 1] = mirvo::besselJn(static_cast<int>(i), *x);
}

MIRVO_API double mth_bessk0_(const double *x) {
    return mirvo::besselK0(*x);
}
MIRVO_API double mth_bessk1_(const double *x) {
    return mirvo::besselK1(*x);
}
MIRVO_API double z_exp_(const double *x) {
    return mirvo::guardedExp(*x);
}
MIRVO_API double d1mach_(const int *i) {
    return mirvo::machineConstant(*i);
}

} // extern "C"
