/*
 * Computes each companion's separation, position angle and flux ratio relative to component 0,
 * with first-order errors. offsetsOf chooses the components, evaluates offsetValues at the best
 * fit and propagates the covariance; the bootstrap calls offsetValues with each sample's values
 * and angleFrom to keep angles on one branch. Parameters are found in two steps, from (component,
 * position) to an index in result.parameters, then to a row of the covariance, which covers free
 * parameters alone.
 */
#include "fit/derived.h"

#include <cmath>

namespace mirvo::fit {
namespace {

constexpr double degreesPerRadian = 180.0 / 3.14159265358979323846;

// Positions of a component's x, y and flux among the fitted parameters.
enum { x = 0, y = 1, flux = 2 };

// Index into result.parameters of (component, position), -1 if none.
int parameterIndex(const FitResult &result, int component, int position) {
    for (std::size_t i = 0; i < result.parameters.size(); ++i)
        if (result.parameters[i].component == component &&
            result.parameters[i].position == position)
            return static_cast<int>(i);
    return -1;
}

// Position in covariance order of parameter i, -1 when it is fixed.
int freeIndex(const FitResult &result, int i) {
    // With freeParameters {0, 2, 3}, parameter 2 is at 1 and parameter 1 gives -1. An i of -1 from
    // parameterIndex matches nothing, so the two calls can be chained.
    for (std::size_t j = 0; j < result.freeParameters.size(); ++j)
        if (result.freeParameters[j] == i) return static_cast<int>(j);
    return -1;
}

} // namespace

double angleFrom(double angle, double reference) {
    const double d = angle - reference;
    // Using ceil puts the closed end at +180: a difference of 340 becomes -20, 180 stays, and -180
    // becomes 180.
    return d - 360.0 * std::ceil((d - 180.0) / 360.0);
}

std::array<double, derivedCount> offsetValues(const FitResult &result, int component,
                                              const std::vector<double> &freeValues) {
    // Takes the sampled value of a free parameter, the stored value of a fixed one, and 0 for one
    // the result does not list.
    const auto value = [&](int c, int k) {
        const int i = parameterIndex(result, c, k);
        if (i < 0) return 0.0;
        const int j = freeIndex(result, i);
        return j >= 0 && j < static_cast<int>(freeValues.size()) ? freeValues[j]
                                                                 : result.parameters[i].value;
    };
    const double dx = value(component, x) - value(0, x);
    const double dy = value(component, y) - value(0, y);
    // dx comes first so that the angle counts from the y axis towards x: (1, 0) gives 90, and (-1,
    // 0) gives -90, which the next line turns into 270.
    double pa = std::atan2(dx, dy) * degreesPerRadian;
    if (pa < 0) pa += 360.0;
    return {std::hypot(dx, dy), pa, value(component, flux) / value(0, flux)};
}

std::vector<Offset> offsetsOf(const FitResult &result) {
    std::vector<Offset> offsets;
    const int components = static_cast<int>(result.best.components.size());
    // Collected in covariance order, the layout offsetValues expects.
    std::vector<double> best;
    for (int i : result.freeParameters)
        best.push_back(result.parameters[i].value);
    const auto isFree = [&](int c, int k) {
        const int i = parameterIndex(result, c, k);
        return i >= 0 && result.parameters[i].free;
    };
    for (int c = 1; c < components; ++c) {
        const auto &p = result.best.components;
        // A component fixed at the primary's position has no separation to report and its angle
        // would be meaningless.
        const bool moved = isFree(c, x) || isFree(c, y) ||
                           p[c].parameters[x].value != p[0].parameters[x].value ||
                           p[c].parameters[y].value != p[0].parameters[y].value;
        if (!moved) continue;
        Offset offset;
        offset.component = c;
        offset.value = offsetValues(result, c, best);
        // The gradient of each quantity with respect to the six parameters
        // it depends on, then g^T C g over those that are free.
        const double dx = offset.value[0] * std::sin(offset.value[1] / degreesPerRadian);
        const double dy = offset.value[0] * std::cos(offset.value[1] / degreesPerRadian);
        const double r2 = dx * dx + dy * dy, r = std::sqrt(r2);
        const double f0 = p[0].parameters[flux].value, fc = p[c].parameters[flux].value;
        struct Term {
            int component, position;
            std::array<double, derivedCount> gradient;
        };
        // The primary's position derivatives are the companion's with the sign reversed. For dx =
        // 3, dy = 4, moving the companion along x changes the separation by 0.6 and the angle by
        // 57.3 x 4 / 25 = 9.2 degrees per unit.
        const Term terms[] = {
            {c, x, {dx / r, degreesPerRadian * dy / r2, 0}},
            {c, y, {dy / r, -degreesPerRadian * dx / r2, 0}},
            {0, x, {-dx / r, -degreesPerRadian * dy / r2, 0}},
            {0, y, {-dy / r, degreesPerRadian * dx / r2, 0}},
            {c, flux, {0, 0, 1.0 / f0}},
            {0, flux, {0, 0, -fc / (f0 * f0)}},
        };
        for (int q = 0; q < derivedCount; ++q) {
            // The double loop includes the cross terms, so errors shared by both components
            // cancel: in that example the x terms give 0.36 (Ccc + C00 - 2 Cc0).
            double variance = 0;
            for (const Term &a : terms)
                for (const Term &b : terms) {
                    const int ja =
                        freeIndex(result, parameterIndex(result, a.component, a.position));
                    const int jb =
                        freeIndex(result, parameterIndex(result, b.component, b.position));
                    // A fixed parameter has no covariance row and adds no error; the test must
                    // precede the indexing below.
                    if (ja < 0 || jb < 0 || a.gradient[q] == 0 || b.gradient[q] == 0) continue;
                    variance += a.gradient[q] * result.covariance[ja][jb] * b.gradient[q];
                }
            offset.error[q] = result.covarianceSingular ? std::nan("") : std::sqrt(variance);
        }
        offsets.push_back(offset);
    }
    return offsets;
}

} // namespace mirvo::fit
