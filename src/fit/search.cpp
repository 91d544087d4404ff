/*
 * Looks for a faint point source beside a fitted primary and says how sure the find is. A fit of
 * the primary alone sets the reference chi2; a fit at each grid position in the field then fills a
 * chi2 map, and the map's deepest local minima are refined with the position free. The chi2 gained
 * by the best refinement becomes a significance that allows for the number of minima. The same
 * conversion run backwards gives the chi2 a companion would have to add, from which the detection
 * limits follow. Map loops run on threads and share no lock, as every item writes its own cell.
 */
#include "fit/search.h"

#include "fit/pool.h"
#include "fit/search_grid.h"
#include "model/kinds.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>

namespace mirvo::fit {
namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double milliarcsecondsPerRadian = 180.0 / pi * 3600.0 * 1000.0;
// Bounds the whole square of cells, not just the disc searched: the side is odd, so the largest
// square let through is 999 x 999.
constexpr long long maxPositions = 1000000;
// The companion's flux ratio where its map fits start.
constexpr double startRatio = 0.01;
// Local minima of the map refined by a fit with the position free too.
constexpr std::size_t refinedMinima = 12;
// Successive estimates of a limit's ratio (each from the last by the
// square root of the chi2 it falls short of) agree to this after a few.
constexpr int limitIterations = 6;

// Taken by its place in the table: if another kind were put first, withCompanion() would add that
// kind instead.
const int pointKind = componentKindTable[0].code;

// ln erfc(z) for z >= 0, by the asymptotic series where erfc underflows.
double logErfc(double z) {
    // erfc(26) is about 1e-295, still a normal double; a little further on it underflows and its
    // logarithm would be lost.
    if (z < 26.0) return std::log(std::erfc(z));
    const double z2 = z * z;
    return -z2 - std::log(z * std::sqrt(pi)) + std::log1p(-0.5 / z2 + 0.75 / (z2 * z2));
}

// ln of the chance that noise alone improves chi2 by `delta` at one of
// `places` places: at one place the improvement of a flux that cannot go
// below 0 exceeds delta with probability erfc(sqrt(delta / 2)) / 2.
double logFalseAlarm(double delta, int places) {
    const double logLocal = std::log(0.5) + logErfc(std::sqrt(std::max(delta, 0.0) / 2.0));
    const double n = std::max(places, 1);
    // For a tiny chance p, 1 - (1 - p)^n is n p, a plain sum in logarithms. The exact form below
    // would fail there, since exp(logLocal) underflows to 0 for very large improvements and the
    // result would be ln 0.
    if (logLocal + std::log(n) < -20.0) return logLocal + std::log(n);
    // 1 - (1 - p)^n, with log1p and expm1 keeping the digits of a small p. For p = 0.00135 and n =
    // 100 it gives the ln of about 0.126.
    return std::log(-std::expm1(n * std::log1p(-std::exp(logLocal))));
}

// Takes a copy because nth_element reorders it. An empty list gives NaN, which the limit curves
// use for a ring without values.
double median(std::vector<double> values) {
    if (values.empty()) return std::nan("");
    const std::size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<long>(mid), values.end());
    double m = values[mid];
    // With an even count the other middle value is the largest of those nth_element left below
    // mid: for 4, 1, 3, 2 it is 2, and the median (3 + 2) / 2 = 2.5.
    if (values.size() % 2 == 0)
        m = (m + *std::max_element(values.begin(), values.begin() + static_cast<long>(mid))) / 2;
    return m;
}

Parameter fixedAt(double value) {
    Parameter p;
    p.value = value;
    return p;
}

// The start is clamped into the bounds, so callers may pass an estimate that lies outside them;
// lower must not exceed upper.
Parameter freeWithin(double value, double lower, double upper) {
    Parameter p;
    p.value = std::clamp(value, lower, upper);
    p.free = true;
    p.lower = lower;
    p.upper = upper;
    return p;
}

// The fitted primary as the start of the fits with a companion: its free
// parameters stay free, from their best values.
Model primaryStart(const Model &given, const FitResult &fitted) {
    // The fitted model must list its components in the same order as the given one, since values
    // are matched by position.
    Model start = given;
    for (std::size_t c = 0; c < start.components.size(); ++c)
        for (int k = 0; k < 6; ++k) {
            Parameter &p = start.components[c].parameters[k];
            p.grid.clear();
            p.value = fitted.best.components[c].parameters[k].value;
            if (p.free) p.value = std::clamp(p.value, p.lower, p.upper);
        }
    return start;
}

double totalFlux(const Model &model) {
    double total = 0;
    for (const Component &c : model.components)
        total += c.parameters[2].value;
    return total;
}

// The companion goes last, where searchCompanion() looks for it after the refinement. Slots 0, 1
// and 2 are x, y and flux, the same flux slot that totalFlux() adds up.
Model withCompanion(const Model &primary, Parameter x, Parameter y, Parameter flux) {
    Model model = primary;
    Component companion;
    companion.kind = pointKind;
    companion.parameters[0] = std::move(x);
    companion.parameters[1] = std::move(y);
    companion.parameters[2] = std::move(flux);
    model.components.push_back(companion);
    return model;
}

// The model's values at the data's points: the data with every value
// replaced (errors kept).
DataSet modelData(const DataSet &data, const Model &model) {
    // A residual against the value 0 with the error 1 is the model's value itself, so residuals()
    // serves as the model's evaluator here.
    DataSet zero = data;
    for (auto *points : {&zero.vis2, &zero.visAmp})
        for (BaselinePoint &p : *points)
            p.value = 0, p.error = 1;
    for (auto *points : {&zero.t3Phi, &zero.t3Amp})
        for (ClosurePoint &p : *points)
            p.value = 0, p.error = 1;
    const std::vector<double> values = residuals(zero, model);
    DataSet out = data;
    // One counter runs on through the four lists, so they must be visited in the order in which
    // residuals() lays out its rows: vis2, visAmp, t3Phi, t3Amp.
    std::size_t r = 0;
    for (auto *points : {&out.vis2, &out.visAmp})
        for (BaselinePoint &p : *points)
            p.value = values[r++];
    for (auto *points : {&out.t3Phi, &out.t3Amp})
        for (ClosurePoint &p : *points)
            p.value = values[r++];
    return out;
}

// What a companion adds to the chi2 of the primary's values once the
// primary's free parameters are fitted again: a resolved primary's size
// takes up part of a close companion's signal. To first order that is the
// part of the companion's residuals r outside the span of the primary's
// Jacobian J at its best fit, |r|^2 - |Q^T r|^2 with J = Q R.
class RefittedPrimary {
  public:
    RefittedPrimary(const DataSet &expected, const Model &primary) {
        std::vector<double> jacobian;
        // Of the residuals just the count is used, to split the flat Jacobian into rows and
        // columns.
        const std::vector<double> r = residuals(expected, primary, &jacobian);
        const Eigen::Index rows = static_cast<Eigen::Index>(r.size());
        // With nothing to refit, basis_ stays empty and added() returns the full |r|^2.
        if (rows == 0 || jacobian.empty()) return;
        const Eigen::Index columns = static_cast<Eigen::Index>(jacobian.size()) / rows;
        using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
        const Eigen::Map<const RowMatrix> j(jacobian.data(), rows, columns);
        // A column the data do not constrain (a point's size at 0, say) spans
        // nothing: the rank-revealing factorisation leaves it out.
        const Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(j);
        const Eigen::Index rank = qr.rank();
        if (rank == 0) return;
        // Pivoting brings the independent columns to the front, so the first `rank` columns of Q
        // span everything the Jacobian's columns do.
        basis_ = Eigen::MatrixXd(qr.householderQ()).leftCols(rank);
    }

    double added(const std::vector<double> &r) const {
        const Eigen::Map<const Eigen::VectorXd> v(r.data(), static_cast<Eigen::Index>(r.size()));
        const double all = v.squaredNorm();
        if (basis_.size() == 0) return all;
        // With r = (3, 4) and a basis of the single column (1, 0), 25 - 9 = 16 is left. Rounding
        // can take the difference just below 0 when the primary absorbs nearly the whole signal,
        // hence the max.
        return std::max(0.0, all - (basis_.transpose() * v).squaredNorm());
    }

  private:
    Eigen::MatrixXd basis_; // orthonormal columns spanning J's
};

// The flux ratio whose companion at (x, y) adds `target` to the chi2 of
// `expected` (the primary's values) with the primary refitted, which grows
// about as the ratio squared.
double limitRatio(const DataSet &expected, const Model &primary, const RefittedPrimary &refitted,
                  double primaryFlux, double x, double y, double target) {
    double ratio = startRatio;
    for (int i = 0; i < limitIterations; ++i) {
        const Model model =
            withCompanion(primary, fixedAt(x), fixedAt(y), fixedAt(ratio * primaryFlux));
        const double added = refitted.added(residuals(expected, model));
        // A companion that leaves no trace after the refit has no limit. Written as a negation so
        // that a NaN ends here too.
        if (!(added > 0)) return std::nan("");
        // If a ratio of 0.01 adds 4 and the target is 25, the next try is 0.01 x sqrt(25 / 4) =
        // 0.025. The cap stops at a companion as bright as the primary, so a limit of 1 can also
        // mean that the target was not reached.
        ratio = std::min(1.0, ratio * std::sqrt(target / added));
    }
    return ratio;
}

} // namespace

// Finds the s at which erfc(s / sqrt 2), the two-sided Gaussian chance, equals the false-alarm
// chance. A delta of 9 gives about 3.2 at one place but about 1.5 at 100 places. Even a delta of 0
// gives 0.67 at one place, as its chance is one half. Results stop at 1000, the top of the
// bracket.
double significanceOf(double delta, int places) {
    const double target = logFalseAlarm(delta, places);
    double low = 0, high = 1000;
    for (int i = 0; i < 200 && high - low > 1e-9; ++i) {
        const double mid = 0.5 * (low + high);
        (logErfc(mid / std::sqrt(2.0)) > target ? low : high) = mid;
    }
    return 0.5 * (low + high);
}

// Inverts significanceOf() by bisection, which works because the significance grows with delta; 3
// sigma at one place needs about 7.7. The tolerance is relative, so for a sigma already reached at
// delta 0 the upper end just keeps halving towards 0, and the cap of 200 steps is what ends the
// loop.
double deltaChi2For(double sigma, int places) {
    double low = 0, high = 1e7;
    for (int i = 0; i < 200 && high - low > 1e-9 * high; ++i) {
        const double mid = 0.5 * (low + high);
        (significanceOf(mid, places) < sigma ? low : high) = mid;
    }
    return 0.5 * (low + high);
}

std::optional<FieldScale> fieldScaleOf(const DataSet &data) {
    double finest = unbounded, widest = 0;
    std::vector<double> wavelengths;
    const auto baseline = [&](double u, double v, double wavelength) {
        const double b = std::hypot(u, v);
        // A baseline of length 0 has no fringe and would divide by 0; a NaN length is dropped by
        // the same test.
        if (!(b > 0)) return;
        // Fringe spacing is wavelength over baseline: 2e-6 m over 100 m is 2e-8 rad, or about 4.1
        // mas.
        const double fringe = wavelength / b * milliarcsecondsPerRadian;
        finest = std::min(finest, fringe);
        widest = std::max(widest, fringe);
        wavelengths.push_back(wavelength);
    };
    for (const auto *points : {&data.vis2, &data.visAmp})
        for (const BaselinePoint &p : *points)
            baseline(p.u, p.v, p.wavelength);
    for (const auto *points : {&data.t3Phi, &data.t3Amp})
        for (const ClosurePoint &p : *points) {
            baseline(p.u1, p.v1, p.wavelength);
            baseline(p.u2, p.v2, p.wavelength);
            // The triangle's third side; its sign does not matter, as just the length is used.
            baseline(p.u1 + p.u2, p.v1 + p.v2, p.wavelength);
        }
    if (!(widest > 0)) return std::nullopt;
    FieldScale scale;
    scale.finestFringe = finest;
    scale.widestFringe = widest;
    std::sort(wavelengths.begin(), wavelengths.end());
    // The same channel comes in once per baseline. Without merging the repeats most steps between
    // neighbours could be 0, and so could their median, which is a divisor below.
    wavelengths.erase(std::unique(wavelengths.begin(), wavelengths.end(),
                                  [](double a, double b) { return std::fabs(a - b) <= 1e-6 * a; }),
                      wavelengths.end());
    if (wavelengths.size() > 1) {
        std::vector<double> steps;
        for (std::size_t i = 1; i < wavelengths.size(); ++i)
            steps.push_back(wavelengths[i] - wavelengths[i - 1]);
        // Wavelengths of 2.0, 2.1 and 2.2 microns give 2.1 / 0.1 = 21; with a finest fringe of 4
        // mas the smearing radius is then 84 mas.
        scale.spectralResolution = median(wavelengths) / median(steps);
        scale.smearingRadius = scale.spectralResolution * finest;
    }
    // Four steps per finest fringe, so that a minimum of the map is not stepped over.
    scale.step = finest / 4.0;
    scale.extent = std::min(widest, scale.smearingRadius);
    return scale;
}

// A disk at the origin whose size, slot 3, is the one free parameter. Its flux is fixed at 1, so a
// companion's flux added to it is already a ratio. The starting size lies within its bounds
// because the finest fringe is at most the widest.
Model defaultPrimary(const FieldScale &scale) {
    Component disk;
    disk.kind = findComponentKind("disk")->code;
    disk.parameters[0] = fixedAt(0);
    disk.parameters[1] = fixedAt(0);
    disk.parameters[2] = fixedAt(1);
    disk.parameters[3] = freeWithin(scale.finestFringe / 4.0, 0, 3.0 * scale.widestFringe);
    Model model;
    model.components.push_back(disk);
    return model;
}

SearchOutcome searchCompanion(const DataSet &data, const Model &primary,
                              const SearchOptions &options) {
    SearchOutcome outcome;
    const std::optional<FieldScale> scale = fieldScaleOf(data);
    if (!scale) {
        outcome.error.message = "the data have no baseline longer than 0: nothing to search";
        return outcome;
    }
    SearchResult result;
    result.scale = *scale;
    result.extent = options.extent > 0 ? options.extent : scale->extent;
    result.step = options.step > 0 ? options.step : scale->step;
    // An option of 0 asks for the default. A negative or NaN option also picks the default above,
    // so the options themselves are tested here as well.
    if (!(std::isfinite(result.extent) && std::isfinite(result.step) && options.extent >= 0 &&
          options.step >= 0)) {
        outcome.error.message = "the search's extent and step must be positive milliarcseconds";
        return outcome;
    }
    // An extent of 10 with a step of 3 gives half = 3 and an axis of 7 positions from -9 to 9,
    // with 0 at its centre.
    const long long half = static_cast<long long>(std::floor(result.extent / result.step));
    const long long size = 2 * half + 1;
    if (half < 1) {
        outcome.error.message = "a step of " + std::to_string(result.step) +
                                " mas leaves no position " + "in a field of radius " +
                                std::to_string(result.extent) + " mas";
        return outcome;
    }
    if (size * size > maxPositions) {
        outcome.error.message = "a step of " + std::to_string(result.step) +
                                " mas over a field of radius " + std::to_string(result.extent) +
                                " mas gives more than " + std::to_string(maxPositions) +
                                " positions; take a larger step";
        return outcome;
    }

    Options fitOptions;
    fitOptions.threads = std::max(1, options.threads);
    fitOptions.maxIterations = options.maxIterations;
    FitOutcome single = fitModel(data, primary, fitOptions);
    if (!single.result) {
        outcome.error = single.error;
        return outcome;
    }
    // Its chi2 is what the companion's improvement is measured from, and its best values start
    // every later fit.
    result.primary = std::move(*single.result);
    const Model start = primaryStart(primary, result.primary);
    const double primaryFlux = totalFlux(start);
    if (!(primaryFlux > 0)) {
        outcome.error.message = "the primary's fluxes add up to 0; a flux ratio needs a primary";
        return outcome;
    }

    for (long long i = 0; i < size; ++i)
        result.axis.push_back(static_cast<double>(i - half) * result.step);
    const std::size_t cells = static_cast<std::size_t>(size * size);
    // NaN marks a cell outside the field or one whose fit failed; later steps skip such cells by
    // testing for finite values.
    result.chi2.assign(cells, std::nan(""));
    result.ratio.assign(cells, std::nan(""));
    result.ratioError.assign(cells, std::nan(""));
    std::vector<std::size_t> inField;
    for (std::size_t c = 0; c < cells; ++c) {
        const double r = std::hypot(result.axis[c % size], result.axis[c / size]);
        // Cell c is column c % size, row c / size. The centre is left out, being closer than one
        // step, and so are the square's corners; the small margins keep cells that rounding puts
        // just off either edge.
        if (r >= result.step * (1 - 1e-9) && r <= result.extent * (1 + 1e-9)) inField.push_back(c);
    }
    result.positions = static_cast<int>(inField.size());

    // One fitter serves all the threads, so its fit() has to allow concurrent calls.
    const GridFitter grid(data, start);
    forEachItem(static_cast<long long>(inField.size()), options.threads, [&](long long i) {
        const std::size_t c = inField[static_cast<std::size_t>(i)];
        const GridCell cell =
            grid.fit(result.axis[c % size], result.axis[c / size], startRatio * primaryFlux,
                     primaryFlux, options.maxIterations);
        if (!cell.fitted) return;
        result.chi2[c] = cell.chi2;
        result.ratio[c] = cell.flux / primaryFlux;
        result.ratioError[c] = cell.fluxError / primaryFlux;
    });

    // Local minima of the map (none of its eight neighbours lower).
    std::vector<std::size_t> minima;
    for (std::size_t c : inField) {
        if (!std::isfinite(result.chi2[c])) continue;
        const long long ix = static_cast<long long>(c % size),
                        iy = static_cast<long long>(c / size);
        bool lowest = true;
        for (long long dy = -1; dy <= 1 && lowest; ++dy)
            for (long long dx = -1; dx <= 1 && lowest; ++dx) {
                const long long nx = ix + dx, ny = iy + dy;
                // Neighbours off the map are passed over, and those with NaN are ignored below, so
                // a cell at the rim of the field can be a minimum. Equal neighbours do not rule
                // each other out: a flat patch counts once per cell.
                if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= size || ny >= size) continue;
                const double other = result.chi2[static_cast<std::size_t>(ny * size + nx)];
                if (std::isfinite(other) && other < result.chi2[c]) lowest = false;
            }
        if (lowest) minima.push_back(c);
    }
    if (minima.empty()) {
        outcome.error.message = "no fit with a companion succeeded at any position of the grid";
        return outcome;
    }
    // Counted before the list is cut to those refined: the significance and the limits must allow
    // for every minimum that could have been picked.
    result.candidates = static_cast<int>(minima.size());

    // The lowest minima refined with the companion's position free. A
    // refinement moves the companion by less than a step of at most
    // lambda / (4 B_max), so its chi2 falls little next to the gaps between
    // the map's minima; each costs as much as a hundred map positions.
    std::sort(minima.begin(), minima.end(),
              [&](std::size_t a, std::size_t b) { return result.chi2[a] < result.chi2[b]; });
    minima.resize(std::min(minima.size(), refinedMinima));
    // Lets the position move one step beyond the outermost grid line.
    const double edge = result.axis.back() + result.step;
    Options cellOptions = fitOptions;
    // The refinements already run side by side; threads inside each fit would multiply their
    // number.
    cellOptions.threads = 1;
    std::vector<std::optional<FitResult>> refined(minima.size());
    forEachItem(static_cast<long long>(minima.size()), options.threads, [&](long long i) {
        const std::size_t c = minima[static_cast<std::size_t>(i)];
        // At a flux of 0 the model does not depend on the companion's position, and a fit started
        // there would have no slope to follow in x and y.
        const double ratio = std::max(result.ratio[c], 1e-4);
        const Model model = withCompanion(start, freeWithin(result.axis[c % size], -edge, edge),
                                          freeWithin(result.axis[c / size], -edge, edge),
                                          freeWithin(ratio * primaryFlux, 0, primaryFlux));
        FitOutcome fitted = fitModel(data, model, cellOptions);
        if (fitted.result) refined[static_cast<std::size_t>(i)] = std::move(fitted.result);
    });
    // The size of the list stands for "none yet". On a tie the earlier entry stays, which is the
    // one with the lower chi2 on the map.
    std::size_t bestAt = refined.size();
    for (std::size_t i = 0; i < refined.size(); ++i)
        if (refined[i] && (bestAt == refined.size() || refined[i]->chi2 < refined[bestAt]->chi2))
            bestAt = i;
    if (bestAt == refined.size()) {
        outcome.error.message = "no refined fit with a companion succeeded";
        return outcome;
    }
    result.best = std::move(*refined[bestAt]);
    result.companion = offsetsOf(result.best).back();
    // Rescales from the first component's flux to the primary's total, the denominator of the
    // map's ratios, so that the two can be compared; the error takes the same factor.
    result.companion.value[2] *= result.best.best.components[0].parameters[2].value / primaryFlux;
    result.companion.error[2] *= result.best.best.components[0].parameters[2].value / primaryFlux;

    // A reduced chi2 of 2.5 turns an improvement of 50 into 20. Below 1 nothing is rescaled, so a
    // fit that is better than its errors suggest does not raise the significance.
    result.chi2Scale = std::max(1.0, result.best.reducedChi2);
    // The refined fit may end no better than the primary alone; that counts as no improvement.
    result.deltaChi2 = std::max(0.0, (result.primary.chi2 - result.best.chi2) / result.chi2Scale);
    result.localSignificance = significanceOf(result.deltaChi2, 1);
    result.significance = significanceOf(result.deltaChi2, result.candidates);

    if (options.limits) {
        // Limits are measured against the primary's own values with the data's errors, so the
        // scatter of the measured values does not enter the residuals.
        const DataSet expected = modelData(data, start);
        const RefittedPrimary refitted(expected, start);
        for (double sigma : {3.0, 5.0}) {
            DetectionLimit limit;
            limit.sigma = sigma;
            limit.map.assign(cells, std::nan(""));
            // limitRatio() works in unscaled chi2, so the scale divided out of deltaChi2 is
            // multiplied back in.
            const double target = deltaChi2For(sigma, result.candidates) * result.chi2Scale;
            forEachItem(static_cast<long long>(inField.size()), options.threads, [&](long long i) {
                const std::size_t c = inField[static_cast<std::size_t>(i)];
                limit.map[c] = limitRatio(expected, start, refitted, primaryFlux,
                                          result.axis[c % size], result.axis[c / size], target);
            });
            result.limits.push_back(std::move(limit));
        }
        // Rings two steps wide from the inner edge of the field.
        const double width = 2.0 * result.step;
        // With a step of 1 and an extent of 5, rings start at 1 and 3 and are plotted at radii 2
        // and 4.
        for (double r = result.step; r < result.extent; r += width)
            result.radius.push_back(std::min(r + width / 2, result.extent));
        for (DetectionLimit &limit : result.limits) {
            std::vector<std::vector<double>> rings(result.radius.size());
            for (std::size_t c : inField) {
                const double r = std::hypot(result.axis[c % size], result.axis[c / size]);
                // In that example a cell at exactly 5 would fall in ring (5 - 1) / 2 = 2, which
                // does not exist, and so joins the last one.
                const std::size_t ring =
                    std::min(rings.size() - 1, static_cast<std::size_t>((r - result.step) / width));
                if (std::isfinite(limit.map[c])) rings[ring].push_back(limit.map[c]);
            }
            // A ring without a finite limit still adds a NaN, which keeps the curve in step with
            // result.radius.
            for (const std::vector<double> &ring : rings)
                limit.curve.push_back(median(ring));
        }
    }
    outcome.result = std::move(result);
    return outcome;
}

} // namespace mirvo::fit
