// The fitting core: analytic source models fitted to interferometric
// observables by nonlinear least squares (Ceres Solver), with the Jacobian
// formed from model_'s derivative pairs by the chain rule.
//
// In:  a data set of squared visibilities, visibility amplitudes, closure
//      phases and closure amplitudes, each point with its (u, v) in metres
//      and its wavelength in metres;
//      a model: components by kind, each parameter fixed or free, with
//      bounds and an optional grid of start values.
// Out: the best parameters with their 1-sigma errors (from the covariance
//      of the fit, and the same scaled by sqrt(reduced chi2)), the
//      covariance and correlations, chi2 and reduced chi2, the points used
//      per observable, the grid's statistics, and whether the solver
//      converged, with its reason.
//
// The model visibility is the sum of the components' visibilities divided
// by the sum of their fluxes, so only flux ratios are measured. Parameter
// units are those of observation files: offsets and sizes in
// milliarcseconds, angles in degrees. A position angle goes from north
// (the axis of v) towards east (the axis of u).
#ifndef MIRVO_FIT_FIT_H
#define MIRVO_FIT_FIT_H

#include "common/result.h"
#include "model/chromatic.h"

#include <array>
#include <atomic>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mirvo::oifits {
struct OiFits;
}

namespace mirvo::fit {

// The observables in the order results list them.
enum Observable { vis2 = 0, visAmp = 1, t3Phi = 2, t3Amp = 3 };
inline constexpr int observableCount = 4;
// The names the program's --use option and its reports give them.
inline constexpr std::array<const char *, observableCount> observableNames = {"v2", "visamp",
                                                                              "t3phi", "t3amp"};

// One measured value on one baseline: V^2 or |V|.
struct BaselinePoint {
    double u = 0, v = 0;   // metres
    double wavelength = 0; // metres
    double value = 0, error = 0;
    double bandwidth = 0; // metres, the channel's EFF_BAND; 0: the centre only
};

// One measured value on one triangle: the closure phase in degrees or the
// closure amplitude. The third baseline is -(u1 + u2), -(v1 + v2), so the
// triple product is V(u1, v1) V(u2, v2) V(-u1 - u2, -v1 - v2).
struct ClosurePoint {
    double u1 = 0, v1 = 0, u2 = 0, v2 = 0; // metres
    double wavelength = 0;                 // metres
    double value = 0, error = 0;
    double bandwidth = 0; // metres
};

// A point of a data set: its observable and its index among that
// observable's points.
struct PointRef {
    Observable observable = vis2;
    int index = 0;
};

// Points whose errors are correlated. The covariance of their values is
// D C D, D the diagonal of their errors and C `correlation` (row-major,
// points.size() squared, unit diagonal, symmetric positive definite). The
// fit whitens their residuals: with C = L L^T (Cholesky), it minimises
// |L^-1 r|^2, r the residuals divided by the errors, which is the
// generalised least-squares chi2 (m - d)^T (D C D)^-1 (m - d).
struct CorrelatedPoints {
    std::vector<PointRef> points;
    std::vector<double> correlation;
};

struct DataSet {
    std::vector<BaselinePoint> vis2, visAmp;
    std::vector<ClosurePoint> t3Phi, t3Amp;
    // Groups of correlated points; a point belongs to one group at most,
    // and points of no group are independent.
    std::vector<CorrelatedPoints> correlated;
};

inline constexpr double unbounded = std::numeric_limits<double>::infinity();

struct Parameter {
    double value = 0;
    bool free = false;
    double lower = -unbounded, upper = unbounded;
    // Start values of a free parameter; the fit runs from every combination
    // of the grids of all parameters and keeps the best end point. Empty:
    // the fit starts from `value`.
    std::vector<double> grid;
};

struct Component {
    int kind = 1; // model_'s kind number
    // x, y (milliarcseconds, along u and v), flux, then the kind's shape
    // parameters; positions beyond 3 + the kind's shape count are unused.
    // After them the terms of the laws in wavelength of the flux and the
    // shape parameters (model::lawSlot), used where `laws` has them.
    std::array<Parameter, model::allParameters> parameters;
    model::Laws laws{};
};

struct Model {
    std::vector<Component> components;
};

// How a channel's model visibility is formed: at its centre wavelength, or
// averaged over its band (EFF_BAND, top-hat).
enum class Smearing { none, band };

struct Options {
    int threads = 1; // residual evaluation in parallel over data points
    int maxIterations = 200;
    // Set from another thread, it ends the fit within an iteration of each
    // running start: the outcome is then the error `stoppedMessage`.
    const std::atomic<bool> *stop = nullptr;
    Smearing smearing = Smearing::none;
    // The largest Jacobian (bytes: residuals x free parameters x 8) the
    // solver is given whole and factors by QR. A larger fit is solved
    // through its normal equations, summed over the points on the threads:
    // the same steps to rounding, in memory that does not grow with the
    // points.
    long long denseJacobianBytes = 256LL << 20;
};

inline constexpr const char *stoppedMessage = "the fit was stopped";

struct ParameterResult {
    std::string name; // "source[2].separation"
    int component = 0, position = 0;
    bool free = false;
    double value = 0;
    // From the covariance of the fit; NaN for fixed parameters and for
    // parameters the data do not constrain.
    double error = std::numeric_limits<double>::quiet_NaN();
    double scaledError = std::numeric_limits<double>::quiet_NaN(); // error * sqrt(reduced chi2)
    // A free parameter that ended on one of its bounds: its error does not
    // account for the bound.
    bool atBound = false;
};

struct Correlation {
    int first = 0, second = 0; // indices into FitResult::parameters
    double value = 0;
};

struct FitResult {
    Model best;                              // the model with the fitted values
    std::vector<ParameterResult> parameters; // every parameter of every component
    std::vector<int> freeParameters;         // indices into parameters, covariance order
    std::vector<std::vector<double>> covariance;
    std::vector<Correlation> correlations; // largest magnitude first
    bool covarianceSingular = false;       // some free parameter is not constrained

    double chi2 = 0, reducedChi2 = 0;
    int points = 0, degreesOfFreedom = 0;
    // Points whose residuals were whitened by their correlations, and the
    // groups they form.
    int correlatedPoints = 0, correlatedGroups = 0;
    std::array<int, observableCount> pointsPer{};

    int starts = 1;       // start points of the grid
    int startsAtBest = 1; // starts that ended at the best minimum
    bool converged = false;
    std::string solverReason;
    Smearing smearing = Smearing::none;
    // Solved through the normal equations (Options::denseJacobianBytes).
    bool normalEquations = false;
    int iterations = 0;          // of the best start
    int residualEvaluations = 0; // over every start
    int jacobianEvaluations = 0;
};

// A fit, or the one-line reason it was refused.
struct FitOutcome {
    std::optional<FitResult> result;
    Error error; // its message empty when there is a result
};

// Refusals: nothing free; a free parameter outside its bounds or with
// bounds that hold nothing; a grid that is empty or leaves its bounds;
// every flux free, or no fixed flux above 0 (only flux ratios are
// measured); every component's x or y free (only relative positions are
// measured); a data point that is not finite or has no positive error; a
// group of correlated points that names a point twice or none, or whose
// correlations are not symmetric positive definite;
// no more data points than free parameters. Each names the key.
FitOutcome fitModel(const DataSet &data, const Model &model, const Options &options = {});

// Name of parameter `position` of component `component` (0-based):
// "source[1].diameter", "source[2].flux.index".
std::string parameterName(const Model &model, int component, int position);

// The parameters a component of this kind has: 3 + its shape count.
int parameterCount(int kind);

// The positions of a component's parameters in report order: x, y, flux,
// the shape, then the terms of its laws.
std::vector<int> parameterPositions(const Component &component);

// Model visibility V (real, imaginary) at (u, v) in metres and wavelength
// in metres, normalised by the total flux.
std::array<double, 2> modelVisibility(const Model &model, double u, double v, double wavelength);

// The residuals of every point, in the order vis2, visAmp, t3Phi, t3Amp,
// (with correlated groups: the independent points in that order, then each
// group's whitened residuals in the group's order) at the model's values, and (when `jacobian` is
// given) their derivatives with respect to the free parameters, row-major, one row per residual.
// Closure-phase residuals are wrapped into (-180, 180] degrees before the
// division by their error.
std::vector<double> residuals(const DataSet &data, const Model &model,
                              std::vector<double> *jacobian = nullptr,
                              Smearing smearing = Smearing::none);

// chi2 of a data set at many values of a model's free parameters in one
// call, for samplers (all the walkers of a step at once): the chi2 the fit
// minimises, from the same residuals, on worker threads kept between calls.
class Likelihood {
  public:
    // Refused as fitModel refuses the model and the data (a message in
    // `error`); the values of the free parameters in `model` are the
    // start's. `threads`: the most the walkers are shared among (0: one per
    // hardware thread, at most 8).
    static std::unique_ptr<Likelihood> make(DataSet data, Model model, Smearing smearing,
                                            int threads, Error &error);
    ~Likelihood();
    Likelihood(const Likelihood &) = delete;
    Likelihood &operator=(const Likelihood &) = delete;

    int freeCount() const;
    // parameterName() of each free parameter, in the order of a theta.
    std::vector<std::string> names() const;
    std::vector<double> start() const;

    // out[i] = chi2 at thetas[i * freeCount() ...], for i < count; +inf where
    // a free parameter is outside its bounds or a residual is not finite.
    // Each walker is computed whole by one thread, so the values do not
    // depend on their number.
    void chi2(const double *thetas, std::size_t count, double *out) const;

  private:
    struct State;
    explicit Likelihood(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Which points of an OIFITS file a fit uses.
struct Selection {
    // By observable; V^2 and closure phases by default.
    std::array<bool, observableCount> use = {true, false, true, false};
    std::string insname; // empty: every instrument
    int targetId = -1;   // exactly this TARGET_ID; -1: by `target`
    std::string target;  // a name (any case) or TARGET_ID; empty: the only target
    // Metres, inclusive to single precision (1e-6 relative).
    double minWavelength = 0, maxWavelength = unbounded;
    // Use the file's OI_CORR tables, where its data tables name one.
    bool correlations = true;
    // Keep every point's time stamp (SelectedData::times), which bootstraps
    // need; without them a large selection is a sixth smaller.
    bool times = true;
};

// The smallest error a point may have, relative to its value (or to 1
// when the value is smaller): a point below it would outweigh all others
// by many orders of magnitude, or overflow its weight.
inline constexpr double minimumRelativeError = 1e-6;

// The points one file gives, by observable.
struct FilePoints {
    std::string path;
    std::array<int, observableCount> points{};
};

struct SelectedData {
    DataSet data;
    // Points of the chosen target and instruments left out because they are
    // flagged, null, have an error below minimumRelativeError, u or v beyond
    // 1e8 m, or a wavelength outside 1 nm to 1 m (whatever the range asked).
    std::array<int, observableCount> leftOut{};
    std::vector<std::string> instruments; // that gave points, in file order
    // The time stamp (MJD, days) of every point, by observable in the
    // order of `data`: bootstraps draw the points of one time together.
    // Empty when the selection does not keep them.
    std::array<std::vector<double>, observableCount> times;
    int targetId = 0;
    std::string targetName;
    // The OI_CORR tables whose correlations the data set carries, by
    // CORRNAME, in file order (with several files, "path: CORRNAME").
    std::vector<std::string> correlationTables;
    std::vector<FilePoints> files; // in the order given
};

struct SelectionOutcome {
    std::optional<SelectedData> selected;
    Error error; // its message empty when there is a selection
};

// The points of the chosen target and instruments within the wavelength
// range, from OI_VIS2 (V^2), OI_VIS (VISAMP) and OI_T3 (T3PHI, T3AMP).
// Refused: an INSNAME or TARGET_ID the file does not hold, several targets
// without a choice, an observable asked for that the selection leaves
// without points, VISAMP of a table whose AMPTYP is not absolute, and no
// points at all. With correlations on, the points that a data table's
// CORRNAME and CORRINDX columns place in an OI_CORR are grouped by their
// correlations (OI_CORR rows between two selected points); refused: a
// CORRNAME no OI_CORR has, an OI_CORR index (IINDX, JINDX or a CORRINDX
// channel) outside 1 to NDATA, two points at one index, a correlation that
// is not a number in [-1, 1], and correlations that are not positive
// definite.
SelectionOutcome selectData(const oifits::OiFits &file, const Selection &selection);

// The points of several files for one fit, each chosen as above and joined
// in the order given. Without a target named, every file's only target must
// bear one name (any case): targets are matched by name, not TARGET_ID.
SelectionOutcome selectData(const std::vector<const oifits::OiFits *> &files,
                            const Selection &selection);

// The same points of the files at these paths as the above from the files
// read whole, in the same order, with the same refusals (a double fault
// may be named in another order), but read a block of rows at a time: the
// files' values are never held beside the points. Files whose correlations
// the selection uses are read whole, as their OI_CORR rows are needed.
SelectionOutcome selectData(const std::vector<std::string> &paths, const Selection &selection);

} // namespace mirvo::fit

#endif
