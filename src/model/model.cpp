// Analytic source-component visibilities (model_) and the exported Bessel
// functions and numeric helpers.
#include "mirvo/model.h"

#include "common/constants.h"
#include "model/special.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace mirvo {
using namespace model;
namespace {

// Computes the complex visibility of one analytic source component at a point (u, v), with a
// derivative pair for each requested parameter, and exports the Bessel and numeric helpers to C
// callers. A call enters through model_, and componentVisibility looks up the kind in a table and
// runs its evaluator, which returns a centred, unit-flux shape with its shape derivatives.
// componentVisibility then applies the flux and the phase of the offset, so an evaluator never
// sees x, y or flux. There is no mutable state shared between calls, and no order of calls to
// keep.
constexpr double twoPi = 2.0 * pi;
constexpr double piSquared = pi * pi;
constexpr double degree = pi / 180.0;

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

// rho is the length of (u, v); circular shapes need only that, while elongated ones and the pair
// rotate u and v themselves.
struct Point {
    double u;
    double v;
    double rho;
};

// Serves the shapes that are symmetric about their centre, whose visibility has no imaginary part.
// Derivatives left out stay 0, which is right for parameters the kind does not have.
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
    // The angle runs from the v axis towards u: at 0 degrees a is v and b is u, so p[0] acts along
    // v. Since da/dangle = b and db/dangle = -a, the angle derivative reduces to a * b * (p[0]^2 -
    // p[1]^2), which vanishes for equal axes; the factor `degree` makes it per degree.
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
    // Catches a zero diameter as well as zero spacing, so neither the division by x nor the one by
    // p[0] below meets a 0. The slope is 0 there because the curve is flat at its peak.
    if (x == 0.0) return real(1.0);
    const double v = 2.0 * besselJ1(x) / x;
    return real(v, 2.0 * (besselJ0(x) - v) / p[0]);
}

Shape uniformAnnulus(const Point &w, const double *p) {
    const double a = p[0];
    const double b = p[1];
    // Equal diameters make diff 0, so this must return before the divisions by it.
    if (a == b) return real(0.0);
    const double diff = a * a - b * b;
    // The annulus is the outer disk minus the inner one, weighted by area: diameters 2 and 1 give
    // c1 = 4/3 and an inner weight of -1/3, which sum to 1. c2 and c3 are the derivatives of c1
    // with respect to a and b (-4/9 and 8/9 here); the inner weight changes by their negatives.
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
    // The chain rule gives dr/dp[0] = r / p[0], which turns one factor r into s and saves a
    // separate power of 1 + s.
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
    // Scaling each rotated axis by its own diameter reduces the ellipse to a circular disk of
    // argument x. The derivatives then follow from g and dx/dp[0] = pi^2 a^2 p[0] / x, and
    // likewise for the other two.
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
    constexpr double k = limbSqrtHalfPi;
    constexpr double q = limbTwoOverPi;
    const double lin = p[1];
    const double quad = p[2];
    const SinCos t = sinCos(x);
    // Expands 1 - lin (1 - mu) - quad (1 - mu)^2 in powers of mu. With lin = 0.3 and quad = 0.2
    // the coefficients are 0.5, 0.7 and -0.2, which sum to 1 at the centre of the disk. With both
    // 0, ae is 1/2 and v becomes the uniform disk's 2 J1(x) / x.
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
    // Each bracketed term is x times the x-derivative of a1, z or a3; dividing by p[0] completes
    // the chain rule, as dx/dp[0] = x / p[0].
    const double d4 = (ac * (j0 - 2.0 * a1) +
                       (ad * k * std::sqrt(q) * (t.sin + 3.0 * t.cos / x - 3.0 * t.sin / (x * x)) +
                        2.0 * aa * (j1 - 4.0 * j2 / x)) /
                           x) /
                      (ae * p[0]);
    // Quotient rule: the coefficients also change the total flux, by -1/6 per unit of lin and
    // -1/12 per unit of quad, hence the sixths here and the twelfths in d6.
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
    // One point stays at the phase centre with flux share 1 / norm and the other, `ratio` times as
    // bright, sits at the separation, so the value is (1 + ratio exp(-i f)) / norm. With ratio 1
    // and a phase of pi the two cancel to 0. This shape alone has an imaginary part.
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

// The position in this table is the kind number. The assertion below checks only the number of
// entries, so swapping two would compile and evaluate the wrong shape.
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
    // Any number outside the table, such as -1 or 13, falls back to the point source instead of
    // reading out of bounds.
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
    // Multiplies the shape by flux exp(-i phase), the shift of a source to (x0, y0).
    const double re = flux * (vr * phase.cos + vi * phase.sin);
    const double im = flux * (vi * phase.cos - vr * phase.sin);
    value[0] = re;
    value[1] = im;

    derivatives[0] = -twoPi * u * im;
    derivatives[1] = twoPi * u * re;
    derivatives[2] = -twoPi * v * im;
    derivatives[3] = twoPi * v * re;
    // The flux and shape pairs carry exp(+i phase), the opposite sign to the value. Composite's
    // unwound() relies on this and turns them back, so a change of sign here must be matched
    // there.
    derivatives[4] = vr * phase.cos - vi * phase.sin;
    derivatives[5] = vi * phase.cos + vr * phase.sin;

    // 64-bit position: npar may be as large as INT_MAX.
    for (std::int64_t position = 4; position <= npar; ++position) {
        // Positions count from 1, so position 4, the first shape parameter, lands at
        // derivatives[6] and [7]. The three pairs above are written even when npar is below 3.
        double *pair = derivatives + 2 * (position - 1);
        const std::int64_t shapeIndex = position - 4;
        if (shapeIndex < k.own) {
            const Complex d = s.derivative[shapeIndex];
            pair[0] = flux * (phase.cos * d.re - phase.sin * d.im);
            pair[1] = flux * (phase.cos * d.im + phase.sin * d.re);
        } else {
            // Pairs beyond the kind's own parameters are cleared, so a circular Gaussian called
            // with npar = 6 returns zeros for positions 5 and 6.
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
    return mirvo::model::besselJ0(*x);
}
MIRVO_API double mth_bessj1_(const double *x) {
    return mirvo::model::besselJ1(*x);
}
MIRVO_API double mth_bessj_(const int *n, const double *x) {
    return mirvo::model::besselJn(*n, *x);
}

MIRVO_API void mth_bessjn_(const double *x, double *values, const int *n) {
    // Order i goes to values[i - 1], so n = 3 yields J1, J2 and J3, without J0. The first entry is
    // written whatever n is, so `values` needs room for at least one.
    values[0] = mirvo::model::besselJ1(*x);
    // 64-bit counter: n may be INT_MAX.
    for (std::int64_t i = 2; i <= *n; ++i)
        values[i - 1] = mirvo::model::besselJn(static_cast<int>(i), *x);
}

MIRVO_API double mth_bessk0_(const double *x) {
    return mirvo::model::besselK0(*x);
}
MIRVO_API double mth_bessk1_(const double *x) {
    return mirvo::model::besselK1(*x);
}
// Exposes the exponential that the Gaussian and exponential-visibility shapes use, so callers get
// the same results at extreme arguments.
MIRVO_API double z_exp_(const double *x) {
    return mirvo::model::guardedExp(*x);
}
MIRVO_API double d1mach_(const int *i) {
    return mirvo::model::machineConstant(*i);
}

} // extern "C"
