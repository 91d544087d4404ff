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

// About 8 digits (rational and asymptotic approximations).
double besselJ0(double x);
double besselJ1(double x);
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
