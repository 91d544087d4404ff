/*
 * Estimates parameter errors by repeating a fit on data redrawn with replacement, then summarising
 * the fits that converged. groupsOf labels the points; bootstrap checks those labels against the
 * data, and membersOf merges them into the units that may be drawn. Each sample then runs resample
 * and fitModel with its own generator and writes one slot of a shared list. Once all samples are
 * done, the filled slots are gathered into spreads, correlations and derived offsets. Labels must
 * follow the data set's point order within each observable, since they are matched by position
 * alone.
 */
#include "fit/bootstrap.h"

#include "fit/pool.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <random>

namespace mirvo::fit {
namespace {

// Time stamps are days; points of one stamp agree to far better than this.
constexpr double labelResolution = 0.1 / 86400.0;

// The percentile p (0..100) of sorted values, linear between neighbours.
double percentile(const std::vector<double> &sorted, double p) {
    // The position falls between two ranks: for 5 values and p = 16, at = 0.16 x 4 = 0.64, so the
    // result lies 64% of the way from the first value to the second. An empty vector would make
    // size() - 1 wrap, so callers pass at least one value.
    const double at = p / 100.0 * static_cast<double>(sorted.size() - 1);
    const std::size_t low = static_cast<std::size_t>(std::floor(at));
    // For p = 100, or a single value, low is already the last index; the min keeps high inside the
    // vector.
    const std::size_t high = std::min(low + 1, sorted.size() - 1);
    return sorted[low] + (at - static_cast<double>(low)) * (sorted[high] - sorted[low]);
}

// The best fit's values as the start of every sample's fit: no grid.
Model startFrom(const Model &model, const FitResult &best) {
    Model start = model;
    for (std::size_t c = 0; c < start.components.size(); ++c)
        for (int k = 0; k < 6; ++k) {
            Parameter &p = start.components[c].parameters[k];
            p.value = best.best.components[c].parameters[k].value;
            p.grid.clear();
            // The bounds apply to free parameters alone; a fixed value is taken over as it is.
            if (p.free) p.value = std::clamp(p.value, p.lower, p.upper);
        }
    return start;
}

// Points of each unit drawn, as (observable, index), and the correlated
// groups of the data set that lie within each unit.
struct Members {
    // Both vectors are indexed by unit, so entry u of each describes the same unit; the second
    // holds indices into data.correlated.
    std::vector<std::vector<std::pair<int, std::size_t>>> points;
    std::vector<std::vector<std::size_t>> correlated;
};

// The units drawn: the points of one label, where the labels of the points
// of one correlated group are joined into one unit. A correlated group's
// residuals are whitened together, so it is drawn whole, with its
// correlations; a group that spans several labels (time stamps) joins them.
Members membersOf(const DataSet &data, const Groups &groups) {
    // Labels may be sparse, so they get dense numbers by first appearance: 7, 7, 9 become 0, 0, 1.
    // A repeated label keeps its first number because emplace does not overwrite.
    std::map<long long, std::size_t> index;
    for (int o = 0; o < observableCount; ++o)
        for (long long label : groups.labels[o])
            index.emplace(label, index.size());
    // A union-find forest over the dense label numbers: each label starts as its own root, and
    // labels with the same root form one unit.
    std::vector<std::size_t> parent(index.size());
    std::iota(parent.begin(), parent.end(), 0);
    const auto root = [&](std::size_t u) {
        // Every step also links u to its grandparent, which shortens later searches without
        // changing any root.
        while (parent[u] != u)
            u = parent[u] = parent[parent[u]];
        return u;
    };
    const auto unitOf = [&](const PointRef &point) {
        return index.at(groups.labels[point.observable][static_cast<std::size_t>(point.index)]);
    };
    // Every point's label is hung under the root of the group's first point. Chains join too:
    // groups spanning labels {0, 1} and {1, 2} end as one unit {0, 1, 2}.
    for (const CorrelatedPoints &group : data.correlated)
        for (const PointRef &point : group.points)
            parent[root(unitOf(point))] = root(unitOf(group.points.front()));
    std::map<std::size_t, std::size_t> unit; // root -> unit, in the order of first points
    Members members;
    for (int o = 0; o < observableCount; ++o)
        for (std::size_t i = 0; i < groups.labels[o].size(); ++i) {
            const std::size_t r = root(index.at(groups.labels[o][i]));
            // The size of members.points is the next free unit number, so the new entry must be
            // appended right away when the root is first seen.
            const auto [at, added] = unit.emplace(r, members.points.size());
            if (added) members.points.emplace_back();
            members.points[at->second].push_back({o, i});
        }
    members.correlated.resize(members.points.size());
    // The first point is enough to find the unit, as the joins above gave all points of the group
    // one root. It must exist, which bootstrap checks before calling.
    for (std::size_t g = 0; g < data.correlated.size(); ++g)
        members.correlated[unit.at(root(unitOf(data.correlated[g].points.front())))].push_back(g);
    return members;
}

// Draws as many units as there are, not as many points, so the size of a sample varies: units of 3
// points and 1 point give 2, 4 or 6 points. There must be at least one unit, or the upper bound of
// pick wraps.
DataSet resample(const DataSet &data, const Members &members, std::mt19937_64 &random) {
    std::uniform_int_distribution<std::size_t> pick(0, members.points.size() - 1);
    DataSet drawn;
    std::map<std::pair<int, int>, int> placed; // (observable, index) -> index drawn
    for (std::size_t g = 0; g < members.points.size(); ++g) {
        const std::size_t u = pick(random);
        // A unit can be drawn more than once; clearing the map makes each copy's groups refer to
        // that copy's points and not to an earlier one's.
        placed.clear();
        for (const auto &[o, i] : members.points[u]) {
            std::size_t at = 0;
            switch (o) {
            case vis2:
                at = drawn.vis2.size();
                drawn.vis2.push_back(data.vis2[i]);
                break;
            case visAmp:
                at = drawn.visAmp.size();
                drawn.visAmp.push_back(data.visAmp[i]);
                break;
            case t3Phi:
                at = drawn.t3Phi.size();
                drawn.t3Phi.push_back(data.t3Phi[i]);
                break;
            default:
                at = drawn.t3Amp.size();
                drawn.t3Amp.push_back(data.t3Amp[i]);
                break;
            }
            placed[{o, static_cast<int>(i)}] = static_cast<int>(at);
        }
        // Each copy of a unit keeps its groups' correlations among its own
        // points; copies are independent of each other.
        for (std::size_t c : members.correlated[u]) {
            // The group's indices refer to the full data and are rewritten to the sample's: a vis2
            // point 4 copied as the eleventh vis2 point becomes index 10. The lookup finds every
            // point because membersOf keeps a group inside one unit.
            CorrelatedPoints group = data.correlated[c];
            for (PointRef &point : group.points)
                point.index = placed.at({point.observable, point.index});
            drawn.correlated.push_back(std::move(group));
        }
    }
    return drawn;
}

} // namespace

Groups groupsOf(const std::vector<const SelectedData *> &parts, ResampleBy by) {
    Groups groups;
    // The next unused label, carried across parts so that points of different selections never
    // share one.
    long long next = 0;
    for (const SelectedData *part : parts) {
        // A selection of several files holds their points one file after
        // another, by observable; `files` gives how many each holds.
        const std::size_t fileCount = std::max<std::size_t>(1, part->files.size());
        // One map per file, shared by all observables: points of different observables taken at
        // one stamp of a file get the same label, while equal stamps in two files stay apart.
        std::vector<std::map<long long, long long>> stamps(fileCount);
        long long stampsSeen = 0;
        for (int o = 0; o < observableCount; ++o) {
            // f is the file that point i belongs to and end is the index just past that file's
            // points of this observable; both start afresh for each observable.
            std::size_t f = 0, end = part->files.empty()
                                         ? part->times[o].size()
                                         : static_cast<std::size_t>(part->files[0].points[o]);
            for (std::size_t i = 0; i < part->times[o].size(); ++i) {
                // A loop, because a file may hold no points of this observable: with counts 3, 0,
                // 2, point 3 moves from file 0 past file 1 to file 2.
                while (i >= end && f + 1 < fileCount)
                    end += static_cast<std::size_t>(part->files[++f].points[o]);
                long long label = 0;
                if (by == ResampleBy::row)
                    label = next++;
                else if (by == ResampleBy::file)
                    label = next + static_cast<long long>(f);
                else {
                    // Stamps of one file that agree to 0.1 s are one unit.
                    const long long stamp = std::llround(part->times[o][i] / labelResolution);
                    const auto [at, added] = stamps[f].emplace(stamp, 0);
                    if (added) at->second = next + stampsSeen++;
                    label = at->second;
                }
                groups.labels[o].push_back(label);
            }
        }
        // Labels by file or time were offsets from next, so next moves past them only once the
        // part is finished; by row it has already advanced with each point.
        if (by == ResampleBy::file) next += static_cast<long long>(fileCount);
        if (by == ResampleBy::time) next += stampsSeen;
    }
    return groups;
}

// Takes a copy because it sorts, leaving the caller's order intact. For 1, 2, 3, 4 the mean is
// 2.5, the deviation sqrt(5/3) = 1.29, and p16 is 1.48.
Spread spreadOf(std::vector<double> values) {
    Spread s;
    const double n = static_cast<double>(values.size());
    for (double v : values)
        s.mean += v / n;
    for (double v : values)
        s.standardDeviation += (v - s.mean) * (v - s.mean);
    // The field held the sum of squares until here. One value would divide by zero, so its
    // deviation is set to 0.
    s.standardDeviation = values.size() > 1 ? std::sqrt(s.standardDeviation / (n - 1)) : 0.0;
    std::sort(values.begin(), values.end());
    s.p16 = percentile(values, 16);
    s.p50 = percentile(values, 50);
    s.p84 = percentile(values, 84);
    return s;
}

BootstrapOutcome bootstrap(const DataSet &data, const Groups &groups, const Model &model,
                           const FitResult &best, const BootstrapOptions &options) {
    BootstrapOutcome outcome;
    if (options.samples < 2) {
        outcome.error.message = "a bootstrap needs at least 2 samples";
        return outcome;
    }
    const std::array<std::size_t, observableCount> sizes = {data.vis2.size(), data.visAmp.size(),
                                                            data.t3Phi.size(), data.t3Amp.size()};
    // resample uses a label's position as the index of its point, so the counts must agree for
    // each observable.
    for (int o = 0; o < observableCount; ++o)
        if (groups.labels[o].size() != sizes[o]) {
            outcome.error.message = std::string("the bootstrap's groups do not match the ") +
                                    observableNames[o] + " points";
            return outcome;
        }
    // Has to come before membersOf, which takes the first point of each group and looks up labels
    // by these indices. The observable is tested before it is used to index sizes.
    for (const CorrelatedPoints &group : data.correlated) {
        bool known = !group.points.empty();
        for (const PointRef &point : group.points)
            known = known && point.observable >= 0 && point.observable < observableCount &&
                    point.index >= 0 &&
                    static_cast<std::size_t>(point.index) < sizes[point.observable];
        if (!known) {
            outcome.error.message = "a correlated group of the data names a point it does not hold";
            return outcome;
        }
    }
    const Members members = membersOf(data, groups);
    // With a single unit every sample would be the same data and the spread would say nothing.
    if (members.points.size() < 2) {
        outcome.error.message = "a bootstrap draws whole groups and the data form " +
                                std::to_string(members.points.size()) +
                                " (draw by row, or by time for data of several time stamps)";
        return outcome;
    }

    const Model start = startFrom(model, best);
    Options fitOptions;
    // The samples already run in parallel, so each fit keeps to one thread.
    fitOptions.threads = 1;
    fitOptions.maxIterations = options.maxIterations;
    fitOptions.smearing = options.smearing;
    // One slot per sample, allocated up front: each worker writes its own element, and results
    // keep the sample order whichever fit ends first.
    std::vector<std::optional<std::vector<double>>> ends(static_cast<std::size_t>(options.samples));
    forEachItem(options.samples, options.threads, [&](long long s) {
        // One generator per sample: the draws do not depend on the threads.
        std::seed_seq seed{static_cast<std::uint64_t>(options.seed & 0xffffffffu),
                           static_cast<std::uint64_t>(options.seed >> 32),
                           static_cast<std::uint64_t>(s)};
        // seed_seq uses just 32 bits of each value it is given, hence the 64-bit seed is passed as
        // two halves.
        std::mt19937_64 random(seed);
        const FitOutcome fitted = fitModel(resample(data, members, random), start, fitOptions);
        // The slot stays empty, which is how the failure is counted afterwards.
        if (!fitted.result || !fitted.result->converged) return;
        std::vector<double> values;
        for (int i : fitted.result->freeParameters)
            values.push_back(fitted.result->parameters[i].value);
        ends[static_cast<std::size_t>(s)] = std::move(values);
    });

    BootstrapResult result;
    result.samples = options.samples;
    result.groups = static_cast<int>(members.points.size());
    for (auto &end : ends)
        if (end) result.values.push_back(std::move(*end));
    result.failed = options.samples - static_cast<int>(result.values.size());
    if (result.values.size() < 2) {
        outcome.error.message = "the bootstrap's fits converged " +
                                std::to_string(result.values.size()) + " times in " +
                                std::to_string(options.samples) + "; no spread to give";
        return outcome;
    }
    // Values are turned from one row per sample into one column per free parameter. This relies on
    // every sample's fit listing its free parameters as the best fit does.
    const std::size_t p = best.freeParameters.size(), n = result.values.size();
    std::vector<std::vector<double>> columns(p, std::vector<double>(n));
    for (std::size_t s = 0; s < n; ++s)
        for (std::size_t j = 0; j < p; ++j)
            columns[j][s] = result.values[s][j];
    // spreadOf sorts its own copy; the columns must stay in sample order for the products below to
    // pair values of the same fit.
    for (std::size_t j = 0; j < p; ++j)
        result.parameters.push_back(spreadOf(columns[j]));
    result.correlation.assign(p, std::vector<double>(p));
    for (std::size_t a = 0; a < p; ++a)
        for (std::size_t b = 0; b < p; ++b) {
            double sum = 0;
            for (std::size_t s = 0; s < n; ++s)
                sum += (columns[a][s] - result.parameters[a].mean) *
                       (columns[b][s] - result.parameters[b].mean);
            const double scale = (static_cast<double>(n) - 1) *
                                 result.parameters[a].standardDeviation *
                                 result.parameters[b].standardDeviation;
            // A parameter that did not vary has deviation 0 and no defined correlation, so its row
            // and column are NaN, the diagonal included.
            result.correlation[a][b] = scale > 0 ? sum / scale : std::nan("");
        }
    for (const Offset &offset : offsetsOf(best)) {
        std::array<std::vector<double>, derivedCount> samples;
        for (const std::vector<double> &values : result.values) {
            std::array<double, derivedCount> q = offsetValues(best, offset.component, values);
            // Unwraps the angle around the best one: with a best of 359 degrees, a sample at 2
            // becomes 359 + 3 = 362, so the mean stays near 359. Spread values can therefore fall
            // outside [0, 360).
            q[1] = offset.value[1] + angleFrom(q[1], offset.value[1]);
            for (int k = 0; k < derivedCount; ++k)
                samples[k].push_back(q[k]);
        }
        std::array<Spread, derivedCount> spread;
        for (int k = 0; k < derivedCount; ++k)
            spread[k] = spreadOf(samples[k]);
        result.offsets.push_back(spread);
    }
    outcome.result = std::move(result);
    return outcome;
}

} // namespace mirvo::fit
