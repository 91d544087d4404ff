// Bootstrap errors: the fit repeated on data drawn with replacement from
// the measured points, by whole groups (a time stamp, a file) so that
// points whose errors are correlated stay together. Each sample's fit
// starts from the best fit; its spread is the parameters' error.
#ifndef MIRVO_FIT_BOOTSTRAP_H
#define MIRVO_FIT_BOOTSTRAP_H

#include "fit/derived.h"
#include "fit/fit.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mirvo::fit {

// What a bootstrap draws as one unit.
enum class ResampleBy { row, time, file };
inline constexpr std::array<const char *, 3> resampleByNames = {"row", "time", "file"};

// A label for every point, by observable in the order of the data set:
// points with the same label are drawn together.
struct Groups {
    std::array<std::vector<long long>, observableCount> labels;
};

// Labels of the points of several selections (one per file, or one of
// several files, in order): each point its own, one per time stamp of a
// file (stamps that agree to 0.1 s are one), or one per file.
Groups groupsOf(const std::vector<const SelectedData *> &parts, ResampleBy by);

struct BootstrapOptions {
    int samples = 100;
    std::uint64_t seed = 1; // sample s draws from a generator seeded by (seed, s)
    int threads = 1;        // samples run in parallel, each fit on one
    int maxIterations = 200;
    Smearing smearing = Smearing::none; // as the best fit's
};

// Mean, standard deviation and the 16th, 50th and 84th percentiles.
struct Spread {
    double mean = 0, standardDeviation = 0, p16 = 0, p50 = 0, p84 = 0;
};

struct BootstrapResult {
    int samples = 0; // fits asked for
    int failed = 0;  // of those, fits that did not converge or were refused
    int groups = 0;  // units drawn from
    // Free parameters of every fit that converged, covariance order.
    std::vector<std::vector<double>> values;
    std::vector<Spread> parameters;               // per free parameter
    std::vector<std::vector<double>> correlation; // free x free
    // Per entry of offsetsOf(best): separation, position angle, flux ratio.
    // Position angles are spread around the best one.
    std::vector<std::array<Spread, derivedCount>> offsets;
};

struct BootstrapOutcome {
    std::optional<BootstrapResult> result;
    Error error; // why there is no result
};

// Points of one correlated group (data.correlated) are always drawn
// together, with their correlations: the labels of a group's points are
// joined into one unit, as though they were one time stamp.
// Refused: fewer than 2 samples, fewer than 2 groups, labels that do not
// match the data, and fewer than 2 fits that converged.
BootstrapOutcome bootstrap(const DataSet &data, const Groups &groups, const Model &model,
                           const FitResult &best, const BootstrapOptions &options);

// The spread of a set of values (not empty).
Spread spreadOf(std::vector<double> values);

} // namespace mirvo::fit

#endif
