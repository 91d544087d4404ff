/*
 * Checks a finished fit for signs that its result may mislead and collects one line of text for
 * each. The result tells about bounds, starts and reduced chi2, the model gives the bounds and
 * grids as they were set, and the data only supply the scale a position grid is compared with.
 */
#include "app/fit_warnings.h"

#include "fit/search.h"

#include <cmath>
#include <cstdio>

namespace mirvo::app {
namespace {

std::string shortNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", value);
    return text;
}

// Positions 0 and 1 of every component, and a binary's separation (4),
// are positions on the sky in milliarcseconds.
bool isPosition(const fit::Model &model, int component, int position) {
    return position < 2 || (model.components[component].kind == 12 && position == 4);
}

} // namespace

std::vector<std::string> fitWarnings(const fit::DataSet &data, const fit::Model &model,
                                     const fit::FitResult &result) {
    std::vector<std::string> warnings;
    for (const fit::ParameterResult &p : result.parameters) {
        if (!p.free || !p.atBound) continue;
        // The result only flags that a bound was hit; the bound itself is looked up by component
        // and position, so model must be the one that was fitted.
        const fit::Parameter &given = model.components[p.component].parameters[p.position];
        // Takes the nearer bound, the lower one on a tie. An infinite bound is infinitely far
        // away, so a finite one wins.
        const double bound = std::fabs(p.value - given.lower) <= std::fabs(p.value - given.upper)
                                 ? given.lower
                                 : given.upper;
        warnings.push_back(p.name + " ended at its bound " + shortNumber(bound) +
                           "; its error does not account for the bound (widen it or fix the key)");
    }
    if (result.starts > 1 && result.startsAtBest == 1)
        warnings.push_back("only 1 of the " + std::to_string(result.starts) +
                           " starts reached the best minimum and the others ended elsewhere; a "
                           "finer grid of starts (or mirvo search) shows whether a lower one "
                           "exists");
    // The data's scale is only wanted for a grid of positions, and costs a
    // pass over every point (and a wavelength each) to find.
    bool positionGrid = false;
    for (std::size_t c = 0; c < model.components.size(); ++c)
        for (int k = 0; k < fit::parameterCount(model.components[c].kind); ++k)
            positionGrid = positionGrid || (model.components[c].parameters[k].grid.size() >= 2 &&
                                            isPosition(model, static_cast<int>(c), k));
    // Stays empty when no position has a grid or no scale is found, and the grid check is then
    // skipped.
    const std::optional<fit::FieldScale> scale =
        positionGrid ? fit::fieldScaleOf(data) : std::nullopt;
    if (scale)
        for (std::size_t c = 0; c < model.components.size(); ++c)
            for (int k = 0; k < fit::parameterCount(model.components[c].kind); ++k) {
                const fit::Parameter &p = model.components[c].parameters[k];
                if (p.grid.size() < 2 || !isPosition(model, static_cast<int>(c), k)) continue;
                // The starts are evenly spaced, so the first step stands for all of them.
                const double step = std::fabs(p.grid[1] - p.grid[0]);
                // The small tolerance keeps a grid exactly at the limit from being reported
                // through rounding.
                if (step <= scale->step * (1 + 1e-9)) continue;
                const double span = std::fabs(p.grid.back() - p.grid.front());
                // Counts the intervals, then one more for the closing end: a span of 10 with a
                // scale step of 3 needs 4 intervals, so 5 values.
                const long long needed = static_cast<long long>(std::ceil(span / scale->step)) + 1;
                warnings.push_back(
                    fit::parameterName(model, static_cast<int>(c), k) + ": the grid's step of " +
                    shortNumber(step) + " mas is coarser than lambda/(4 B_max) = " +
                    shortNumber(scale->step) + " mas of the data; " + std::to_string(needed) +
                    " values over the same range would not miss a minimum");
            }
    if (result.starts == 1 && result.reducedChi2 > suspectReducedChi2)
        warnings.push_back("reduced chi2 " + shortNumber(result.reducedChi2) +
                           " from a single start: the fit may sit in a false minimum or the "
                           "model may not describe the data (try a grid of starts)");
    return warnings;
}

} // namespace mirvo::app
