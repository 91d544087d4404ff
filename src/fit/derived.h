// Quantities derived from a fit's parameters, for every component offset
// from the first one (the primary): the companion's separation
// (milliarcseconds) and position angle (degrees east of north, from the
// axis of v towards the axis of u, in [0, 360)) relative to the primary,
// and its flux ratio to the primary.
//
// Errors come from the covariance to first order (the gradient of each
// quantity through it), or from samples of the free parameters (bootstrap,
// posterior chains) as their spread.
#ifndef MIRVO_FIT_DERIVED_H
#define MIRVO_FIT_DERIVED_H

#include "fit/fit.h"

#include <array>
#include <vector>

namespace mirvo::fit {

// Separation, position angle, flux ratio: the order of every array below.
inline constexpr int derivedCount = 3;
inline constexpr std::array<const char *, derivedCount> derivedNames = {"separation", "pa",
                                                                        "flux_ratio"};

struct Offset {
    int component = 0; // 0-based, above 0
    std::array<double, derivedCount> value{};
    // NaN where the covariance is singular.
    std::array<double, derivedCount> error{};
};

// The components after the first whose x or y is free or not that of the
// first, in model order.
std::vector<Offset> offsetsOf(const FitResult &result);

// The three quantities of `component` with the free parameters at
// `freeValues` (covariance order) and the fixed ones at their values.
std::array<double, derivedCount> offsetValues(const FitResult &result, int component,
                                              const std::vector<double> &freeValues);

// A position angle's distance from `reference` on the short way round,
// in (-180, 180]: the spread of samples around an angle near 0 or 360.
double angleFrom(double angle, double reference);

} // namespace mirvo::fit

#endif
