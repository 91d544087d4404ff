// The Bessel functions and numeric helpers behind the component
// visibilities, and the constants of the components' closed forms: one
// definition for model_ and the value-only evaluator (values.h), whose
// values must agree bit for bit.
#ifndef MIRVO_MODEL_SPECIAL_H
#define MIRVO_MODEL_SPECIAL_H

#include <cmath>

namespace mirvo::model {

// d1mach_: i = 1 .. 5 the smallest and largest double, the smallest and
// largest relative spacing and log10(2); NaN outside 1 .. 6.
double machineConstant(int i);
// e^x, or twice the smallest normalised double where e^x would fall below it.
double guardedExp(double x);

// guardedExp's limits: x below `xmin` gives `ymin`.
struct ExpFloor {
    double ymin; // twice the smallest positive normalised double
    double xmin; // ln(ymin), about -707.7
};
const ExpFloor &expFloor();

// About 8 digits (rational and asymptotic approximations).
double besselJ0(double x);
double besselJ1(double x);

// The rational approximations besselJ0 and besselJ1 take below |x| = 8,
// for callers that evaluate many points at once: the same operations in
// the same order (x^2, the numerator, the denominator, their ratio), so
// the same doubles there.
inline double besselJ0Rational(double x) {
    const double y = x * x;
    const double p =
        57568490574.0 +
        y * (-13362590354.0 +
             y * (651619640.7 + y * (-11214424.18 + y * (77392.33017 + y * (-184.9052456)))));
    const double q =
        57568490411.0 +
        y * (1029532985.0 + y * (9494680.718 + y * (59272.64853 + y * (267.8532712 + y * 1.0))));
    return p / q;
}

inline double besselJ1Rational(double x) {
    const double y = x * x;
    const double p =
        x * (72362614232.0 +
             y * (-7895059235.0 +
                  y * (242396853.1 + y * (-2972611.439 + y * (15704.48260 + y * (-30.16036606))))));
    const double q =
        144725228442.0 +
        y * (2300535178.0 + y * (18583304.74 + y * (99447.43394 + y * (376.9991397 + y * 1.0))));
    return p / q;
}
// Jn for n >= 2 (0 for n < 2).
double besselJn(int n, double x);

// To about 1e-14 relative; 0 at x <= 0.
double besselK0(double x);
double besselK1(double x);
struct BesselKPair {
    double k0;
    double k1;
};
// Both at one argument, equal to besselK0(x) and besselK1(x).
BesselKPair besselK0K1(double x);

struct SinCos {
    double sin;
    double cos;
};

inline SinCos sinCos(double angle) {
    SinCos r;
    ::sincos(angle, &r.sin, &r.cos);
    return r;
}

inline constexpr double gaussianFactor = -3.5597073312469;      // -pi^2 / (4 ln 2)
inline constexpr double twiceGaussianFactor = -7.1194146624938; // 2G, rounded on its own
inline constexpr double ln2 = 0.6931471805599453;
inline constexpr double exponentialScale = 0.5098245739936829;
// The limb-darkened disk's sqrt(pi/2) and 2/pi as the single-precision
// constants the models were fitted with; their product is 1 only to about
// 1e-8.
inline constexpr double limbSqrtHalfPi = 1.2533141374588013;
inline constexpr double limbTwoOverPi = 0.6366197466850281;

} // namespace mirvo::model

#endif
