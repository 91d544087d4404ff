/* Visibilities of analytic source components, with the Bessel functions and
 * numeric helpers they are built on.
 *
 * Every routine follows the host convention: every argument by reference,
 * integers are 32-bit, reals are doubles. Nothing here keeps state except
 * the limits of z_exp_, computed once on its first call.
 *
 * ---------------------------------------------------------------------------
 * model_(kind, npar, u, v, par, value, derivatives)
 *
 * One component at one point (u, v) of the spatial-frequency plane. u and v
 * are in cycles per unit of the offsets; every size is in the unit of the
 * offsets; angles are in degrees. A position angle is measured from the axis
 * paired with v towards the axis paired with u.
 *
 *   par[0] = x0   offset along the axis paired with u
 *   par[1] = y0   offset along the axis paired with v
 *   par[2] = F    flux
 *   par[3..5]     shape parameters p4, p5, p6 of the kind (below)
 *
 * With psi = 2 pi (u x0 + v y0) and V the centred unit-flux visibility of
 * the kind, value receives two doubles, real then imaginary part of
 *
 *   R = F V exp(-i psi).
 *
 * npar says which derivative pairs are wanted; it never changes the
 * component. The value and every pair written use all of the kind's own
 * shape parameters p4 ... p(3 + own), whatever npar is: kind 11 with
 * npar = 4 (only the diameter's pair wanted) is still the limb-darkened
 * disk of the coefficients in par[4] and par[5].
 *
 * Array sizes: par holds max(npar, 3 + own) doubles (a host always passes
 * the whole component), derivatives max(npar, 3) pairs of doubles (real,
 * imaginary), pair k at derivatives[2k-2]. Pairs 1 to 3 are always written,
 * pairs 4 to npar when npar >= 4, and pairs beyond 3 + own (up to npar) are
 * set to (0, 0); nothing else is read or written.
 *
 * Derivative pairs. With W = F V exp(+i psi) (the value with the opposite
 * phase sign; W = R exp(2 i psi)):
 *   pair 1 = (-2 pi u Im R, 2 pi u Re R) = i 2 pi u R = -dR/dx0
 *   pair 2 = (-2 pi v Im R, 2 pi v Re R) = i 2 pi v R = -dR/dy0
 *   pair 3 = V exp(+i psi)               = dW/dF
 *   pair k = F (dV/dp_k) exp(+i psi)     = dW/dp_k, k = 4 .. 3 + own
 * Hosts rely on this mixed form: pairs 1 and 2 refer to the returned value
 * itself (with the sign of a derivative with respect to -x0, -y0), pairs 3
 * and up to W. Pair 3 + j belongs to the j-th shape parameter in the order
 * listed below (kind 2: pair 4 major FWHM, 5 minor FWHM, 6 position angle;
 * kind 5: 4 and 5 the two diameters; kind 11: 4 diameter, 5 X, 6 Y;
 * kind 12: 4 R, 5 separation, 6 position angle; the kinds with one shape
 * parameter: pair 4). A derivative with respect to an angle is per degree;
 * for the kinds built on J0 and J1 the pairs use the analytic derivative of
 * the exact functions, so they match the computed values to about 8 digits.
 *
 * Kinds (own = number of shape parameters). Kinds 0, 1 and every value
 * outside 0 to 12 are the point source. rho = sqrt(u^2 + v^2).
 *
 *   1  point source (own 0)                 V = 1
 *   2  elliptical Gaussian (own 3)          p4 FWHM along the major axis,
 *        p5 FWHM along the minor axis, p6 position angle of the major axis;
 *        V = z_exp_(-pi^2 / (4 ln 2) (p4^2 a^2 + p5^2 b^2)) with
 *        a = u sin p6 + v cos p6, b = u cos p6 - v sin p6
 *   3  circular Gaussian (own 1)            p4 FWHM;
 *        V = z_exp_(-pi^2 / (4 ln 2) p4^2 rho^2)
 *   4  uniform disk (own 1)                 p4 diameter;
 *        V = 2 J1(x) / x, x = pi p4 rho
 *   5  uniform annulus (own 2)              p4, p5 the two diameters;
 *        V = (p4^2 L(p4) - p5^2 L(p5)) / (p4^2 - p5^2), L(d) the disk of
 *        diameter d; V = 0 and zero derivatives when p4 = p5
 *   6  exponential disk (own 1)             p4 size;
 *        V = (1 + (p4 rho / ln 2)^2)^-1.5
 *   7  K0 profile (own 1)                   p4 size;
 *        V = K0(pi p4 rho) as mth_bessk0_ (0 at rho = 0)
 *   8  exponential visibility (own 1)       p4 size;
 *        V = z_exp_(-pi p4 rho / 0.5098245739936829)
 *   9  elliptical uniform disk (own 3)      p4 major diameter, p5 minor
 *        diameter, p6 position angle; V = 2 J1(x) / x with
 *        x = pi sqrt((a p4)^2 + (b p5)^2), a and b as for kind 2
 *  10  infinitely thin ring (own 1)         p4 diameter;
 *        V = J0(pi p4 rho)
 *  11  limb-darkened disk, quadratic law (own 3)  p4 diameter, p5 linear
 *        coefficient X, p6 quadratic coefficient Y; intensity
 *        1 - X (1 - mu) - Y (1 - mu)^2
 *  12  pair of point sources (own 3)        p4 flux ratio R of the second
 *        source, p5 separation, p6 position angle of the second source;
 *        V = (1 + R exp(-i phi)) / (1 + R), phi = 2 pi p5 (u sin p6 + v cos p6)
 *
 * Only kind 12 has an imaginary V. Nothing is validated: with p4 = 0 the
 * derivative pair 4 of kinds 6, 7 and 8 is 0/0, not a number.
 *
 * ---------------------------------------------------------------------------
 * Bessel functions. J0 and J1 are rational approximations below |x| = 8 and
 * asymptotic forms above, good to about 8 digits; the models are built on
 * exactly these values (J0(0) is 57568490574 / 57568490411, slightly above
 * 1). mth_bessj_ (order n >= 2) recurs upwards from them when |x| > n and
 * downwards otherwise; it returns 0 for n < 2 and for x = 0, and
 * Jn(-x) = (-1)^n Jn(x). mth_bessjn_ fills values[i-1] = Ji(x) for
 * i = 1 .. n (only values[0] when n < 2).
 *
 * mth_bessk0_ and mth_bessk1_ are good to about 1e-14 relative where they
 * are not guarded: both return 0 for x <= 0; K0 returns 0 above 86.4 and
 * -(ln(x / 2) + Euler's gamma) up to 3.2e-8; K1 returns 1/5.9e-39 up to
 * 5.9e-39, 1/x up to 7.9e-10 and 0 from 707.1 on.
 *
 * z_exp_ is e^x, but never below twice the smallest positive normalised
 * double: below ln of that (about -707.7) it returns that floor.
 *
 * d1mach_(i): 1 smallest positive normalised double, 2 largest double,
 * 3 2^-53, 4 2^-52, 5 log10(2), 6 0.0; any other index gives NaN.
 */
#ifndef MIRVO_MODEL_H
#define MIRVO_MODEL_H

#include "mirvo/export.h"

MIRVO_BEGIN_DECLS

/* The kinds model_ computes, by name; the values are the integers it takes
 * as kind. */
enum mirvo_model_kind {
    MIRVO_MODEL_POINT = 1,
    MIRVO_MODEL_ELLIPTICAL_GAUSSIAN = 2,
    MIRVO_MODEL_GAUSSIAN = 3,
    MIRVO_MODEL_DISK = 4,
    MIRVO_MODEL_ANNULUS = 5,
    MIRVO_MODEL_EXPONENTIAL_DISK = 6,
    MIRVO_MODEL_K0_PROFILE = 7,
    MIRVO_MODEL_EXPONENTIAL_VISIBILITY = 8,
    MIRVO_MODEL_ELLIPTICAL_DISK = 9,
    MIRVO_MODEL_RING = 10,
    MIRVO_MODEL_LIMB_DARKENED_DISK = 11,
    MIRVO_MODEL_BINARY = 12
};

MIRVO_API void model_(const int *kind, const int *npar, const double *u, const double *v,
                      const double *par, double *value, double *derivatives);

MIRVO_API double mth_bessj0_(const double *x);
MIRVO_API double mth_bessj1_(const double *x);
MIRVO_API double mth_bessj_(const int *n, const double *x);
MIRVO_API void mth_bessjn_(const double *x, double *values, const int *n);
MIRVO_API double mth_bessk0_(const double *x);
MIRVO_API double mth_bessk1_(const double *x);
MIRVO_API double z_exp_(const double *x);
MIRVO_API double d1mach_(const int *i);

MIRVO_END_DECLS

#endif
