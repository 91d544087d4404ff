/*
 * Checks a data set and a model, solves the least-squares fit with Ceres from one start or from a
 * grid of starts, and describes the lowest end found. The checks come first because Engine indexes
 * the data by the given points and divides by their errors and wavelengths. StartGrid then turns a
 * start's number into a theta, solveFrom solves from it, bestEnd picks the lowest end, and chi2,
 * covariance and correlations are computed there. A theta lists the free parameters in the order
 * of Engine::freeParameters(), which the bounds, grids, Jacobian columns and covariance share.
 * Likelihood uses the same checks and engine to give chi2 at many thetas without solving.
 */
#include "fit/fit.h"
#include "fit/engine.h"
#include "fit/normal_equations.h"
#include "fit/pool.h"
#include "fit/probes.h"
#include "fit/team.h"

#include "common/constants.h"
#include "mirvo/model.h"
#include "model/composite.h"
#include "model/kinds.h"
#include "model/values.h"
#include "parallel/pool.h"

#include <Eigen/Dense>
#include <ceres/ceres.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

namespace mirvo::fit {
namespace {

using namespace detail;

// Limit on the product of the grids' sizes, tested in checkModel as each grid is multiplied in.
// Three grids of 50 values reach 125000 and are refused at the third.
constexpr long long maxStarts = 100000;
// A single start shares its data points among threads only when each
// thread gets at least this many.
constexpr int pointsPerThread = 2048;
// A grid's starts get this many iterations each, then the lowest few of
// those not yet converged get the rest.
constexpr int gridScreenIterations = 15;
constexpr int gridContinued = 4;
// Two starts reached the same minimum when their chi2 agree this closely.
constexpr double sameMinimum = 1e-6;

// Ten significant digits instead of the stream's default six, so that a value just outside a bound
// does not print the same as the bound: 1.2345678 stays whole instead of becoming 1.23457.
std::string formatValue(double value) {
    std::ostringstream s;
    s.precision(10);
    s << value;
    return s.str();
}

// Gives a valid pointer for any code, which is why the callers here dereference it without a test.
const ComponentKind *kindOf(int code) {
    const ComponentKind *kind = findComponentKind(code);
    return kind ? kind : &componentKindTable[0]; // every other code is the point source
}

// Before each of a solve's evaluations Ceres writes the point into the
// parameter block and calls this: the probes are evaluated here, once, and
// the residual blocks read them. A point evaluated already (Ceres asks for
// the cost at the step its line search took the gradient at, then for the
// Jacobian there once the step is taken) is not evaluated again.
class PassCallback final : public ceres::EvaluationCallback {
  public:
    // `theta` is kept by reference and must be the very vector whose storage is the solver's
    // parameter block: Ceres writes each new point there and passes no point to
    // PrepareForEvaluation. It may not be moved or resized while the solve runs.
    PassCallback(const Engine &engine, const std::vector<double> &theta, int threads)
        : engine_(engine), theta_(theta), threads_(threads) {}

    // The pass before the last is kept too: a step that the solver turns
    // down sends it back to the point before, whose cost and Jacobian it
    // asks for again at the end.
    void PrepareForEvaluation(bool jacobians, bool) override {
        // A pass made with derivatives also answers a request for the cost alone. One made without
        // them does not answer a request for the Jacobian, so the same point may be computed a
        // second time with derivatives.
        if (pass_.holds(theta_.data(), jacobians)) return;
        // After the swap the older pass is the current one: it is either the point wanted or the
        // one to overwrite. With A then B evaluated, a request for A swaps it back and computes
        // nothing; a request for C overwrites A and keeps B. The buffers are reused either way.
        std::swap(pass_, previous_);
        if (pass_.holds(theta_.data(), jacobians)) return;
        engine_.evaluatePass(theta_.data(), jacobians, threads_, pass_);
    }

    const Pass &pass() const { return pass_; }
    // Not const, as Engine::readBlock stores the rows it assembles in the pass and solveFrom moves
    // the passes out at the end.
    Pass &pass() { return pass_; }
    Pass &previous() { return previous_; }

  private:
    const Engine &engine_;
    const std::vector<double> &theta_;
    int threads_;
    Pass pass_, previous_;
};

// One engine block as a Ceres residual block, with the whole theta as its single parameter block.
// A correlated group is one block, so its residuals can be whitened together. The engine is held
// by reference and must outlive the problem.
class BlockCost final : public ceres::CostFunction {
  public:
    BlockCost(const Engine &engine, std::size_t block, PassCallback *pass)
        : engine_(engine), index_(block), block_(engine.blocks()[block]), pass_(pass) {
        // Ceres sizes the arrays it hands to Evaluate from these two declarations, so they must
        // match what the engine writes: one residual per row, and freeCount() Jacobian columns
        // stored row by row.
        set_num_residuals(block_.end - block_.begin);
        mutable_parameter_block_sizes()->push_back(engine.freeCount());
    }

    bool Evaluate(double const *const *parameters, double *residuals,
                  double **jacobians) const override {
        // Ceres passes null for the array, or for its entry, when it wants the residuals only.
        double *jacobian = jacobians ? jacobians[0] : nullptr;
        // The pass is read only if it was made at exactly these parameters with all that is asked
        // for. Otherwise the block computes its own points, which gives the same doubles and only
        // costs more time.
        if (pass_ && pass_->pass().holds(parameters[0], jacobian != nullptr))
            engine_.readBlock(pass_->pass(), index_, residuals, jacobian);
        else
            engine_.evaluateBlock(parameters[0], block_, residuals, jacobian);
        // Returning false tells Ceres that the model cannot be evaluated here: it turns down a
        // trial step and tries a shorter one, while at the start point it ends the solve as a
        // failure.
        for (int r = 0; r < block_.end - block_.begin; ++r)
            if (!std::isfinite(residuals[r])) return false;
        return true;
    }

  private:
    const Engine &engine_;
    std::size_t index_;
    Block block_;
    // Null: the block evaluates its own points. Each block reads and keeps
    // its own rows of the pass, so blocks evaluated at once do not meet.
    PassCallback *pass_;
};

// The engine's blocks as the normal equations take them.
class EngineRows final : public RowBlocks {
  public:
    explicit EngineRows(const Engine &engine) : engine_(engine) {}
    int freeCount() const override { return engine_.freeCount(); }
    std::size_t blockCount() const override { return engine_.blocks().size(); }
    int rowsOf(std::size_t block) const override {
        return engine_.blocks()[block].end - engine_.blocks()[block].begin;
    }
    void evaluate(const double *theta, std::size_t block, double *residuals,
                  double *jacobian) const override {
        // evaluateBlock whitens a correlated group's rows, so the sums formed from them already
        // carry the correlations.
        engine_.evaluateBlock(theta, engine_.blocks()[block], residuals, jacobian);
    }

  private:
    const Engine &engine_;
};

// Both solveFrom and fitModel ask this, with the same engine and byte limit, so the way a fit was
// solved and the way its chi2 and covariance are computed agree.
bool normalEquationsFor(const Engine &engine, const Options &options) {
    return takesNormalEquations(engine.rowCount(), engine.freeCount(), options.denseJacobianBytes);
}

// `cost` is Ceres's cost, half the sum of the squared residuals, and so half of chi2.
struct StartResult {
    std::vector<double> theta;
    double cost = 0;
    ceres::Solver::Summary summary;
    // The solve's last two passes over the probes, if it made any: the
    // end point is often at one of them.
    std::array<Pass, 2> passes;
};

// Ends a solve at its next iteration once the caller asks the fit to stop.
class StopCallback final : public ceres::IterationCallback {
  public:
    explicit StopCallback(const std::atomic<bool> *stop) : stop_(stop) {}
    ceres::CallbackReturnType operator()(const ceres::IterationSummary &) override {
        // Aborting ends the solve as a user failure, not as convergence. fitModel reads the same
        // flag afterwards and reports the stop itself. A null flag means that the fit cannot be
        // stopped.
        return stop_ && *stop_ ? ceres::SOLVER_ABORT : ceres::SOLVER_CONTINUE;
    }

  private:
    const std::atomic<bool> *stop_;
};

// Solves from one theta. It is taken by value because the local copy serves as the parameter
// block: Ceres moves it from the start to the end point, and it is then handed back in the result.
StartResult solveFrom(const Engine &engine, const Model &model, std::vector<double> theta,
                      const Options &options) {
    // The solver's own log (a failed evaluation, say) would reach the
    // caller's terminal: what it says is in the summary's message, which
    // the result carries.
    static const bool silenced = [] {
        // The flag belongs to the whole process. Setting it in the initialiser of a static makes
        // it happen once, even when several starts of a grid enter here at the same time.
        FLAGS_minloglevel = google::GLOG_FATAL;
        return true;
    }();
    (void)silenced;
    const int threads = std::max(1, options.threads);
    // The normal equations sum their rows block by block and read no pass.
    const bool normal = normalEquationsFor(engine, options);
    // Declared before the problem, which keeps a plain pointer to the callback and does not own
    // it, so the callback is destroyed after the problem.
    std::unique_ptr<PassCallback> pass;
    ceres::Problem::Options problemOptions;
    if (engine.hasProbes() && !normal) {
        pass = std::make_unique<PassCallback>(engine, theta, threads);
        problemOptions.evaluation_callback = pass.get();
    }
    ceres::Problem problem(problemOptions);
    const int p = engine.freeCount();
    problem.AddParameterBlock(theta.data(), p);
    // Index j of the parameter block is entry j of freeParameters(), which leads back to the
    // component and position that hold the bounds. Ceres takes a parameter as unbounded unless
    // told otherwise, so infinite limits are not passed on.
    for (int j = 0; j < p; ++j) {
        const auto [c, k] = engine.freeParameters()[j];
        const Parameter &parameter = model.components[c].parameters[k];
        if (std::isfinite(parameter.lower))
            problem.SetParameterLowerBound(theta.data(), j, parameter.lower);
        if (std::isfinite(parameter.upper))
            problem.SetParameterUpperBound(theta.data(), j, parameter.upper);
    }
    // With the normal equations Ceres sees a single cost that stands for all the rows. Otherwise
    // it gets one BlockCost per engine block, which the problem owns and deletes.
    const EngineRows rows(engine);
    if (normal)
        problem.AddResidualBlock(normalEquationsCost(rows, options.threads), nullptr, theta.data());
    else
        for (std::size_t b = 0; b < engine.blocks().size(); ++b)
            problem.AddResidualBlock(new BlockCost(engine, b, pass.get()), nullptr, theta.data());

    ceres::Solver::Options solver;
    StopCallback stop(options.stop);
    if (options.stop) solver.callbacks.push_back(&stop);
    // QR factors the Jacobian itself instead of J^T J, whose condition number would be the square
    // of the Jacobian's.
    solver.linear_solver_type = ceres::DENSE_QR;
    solver.max_num_iterations = options.maxIterations;
    solver.num_threads = threads;
    // Relative to the cost: at a cost of 500 the solve ends once a step changes it by less than
    // 5e-7. This is a thousand times finer than sameMinimum, which leaves room for small
    // differences between starts that end in one minimum.
    solver.function_tolerance = 1e-9;
    solver.gradient_tolerance = 1e-14;
    solver.parameter_tolerance = 1e-10;
    solver.logging_type = ceres::SILENT;
    solver.minimizer_progress_to_stdout = false;

    StartResult result;
    // The passes over the probes share the threads; kept for the whole
    // solve, as starting them for each pass would cost more than small
    // passes take.
    std::optional<WorkerPool> pool;
    // Declared after the pool it refers to, so it is destroyed first however the function is left.
    std::optional<UsingPool> using_;
    if (pass && threads > 1) {
        pool.emplace(threads - 1);
        using_.emplace(*pool);
    }
    ceres::Solve(solver, &problem, &result.summary);
    using_.reset();
    result.cost = result.summary.final_cost;
    // Moved, not copied, since a pass may be large. The current pass goes first and the one before
    // it second; fitModel looks through them in that order.
    if (pass) result.passes = {std::move(pass->pass()), std::move(pass->previous())};
    // Only now may theta be moved: until the solve has ended, both the problem and the callback
    // refer to it.
    result.theta = std::move(theta);
    return result;
}

// Returns the first fault found, or an empty string. Engine relies on what is tested here: it
// marks grouped points by index without a range test, gives each named point a row of its own, and
// needs a factor to whiten every group.
std::string checkCorrelated(const DataSet &data) {
    const std::array<std::size_t, observableCount> sizes = {data.vis2.size(), data.visAmp.size(),
                                                            data.t3Phi.size(), data.t3Amp.size()};
    std::array<std::vector<char>, observableCount> seen;
    for (int o = 0; o < observableCount; ++o)
        seen[o].assign(sizes[o], 0);
    for (std::size_t g = 0; g < data.correlated.size(); ++g) {
        const CorrelatedPoints &group = data.correlated[g];
        const std::string where = "correlated group " + std::to_string(g + 1);
        if (group.points.empty()) return where + " holds no point";
        for (const PointRef &point : group.points) {
            // The order of the tests matters: the observable must be in range before it indexes
            // `sizes`, and a negative index must be turned away before the cast makes it a huge
            // unsigned number.
            const bool known = point.observable >= 0 && point.observable < observableCount &&
                               point.index >= 0 &&
                               static_cast<std::size_t>(point.index) < sizes[point.observable];
            if (!known) return where + " names a point the data set does not hold";
            // The marks are shared by all groups, so a point named in two groups is refused just
            // as one named twice in the same group. Either would count its measurement twice in
            // chi2.
            char &once = seen[point.observable][static_cast<std::size_t>(point.index)];
            if (once)
                return where + " names " + observableNames[point.observable] + " point " +
                       std::to_string(point.index + 1) + " a second time";
            once = 1;
        }
        // The factor is made only to see whether it exists. For two points with correlation 0.6
        // its second diagonal element is sqrt(1 - 0.36) = 0.8, which passes; with correlation 1 it
        // is 0, and the group is refused. A correlation list of the wrong length fails here too.
        if (!choleskyFactor(group))
            return where + ": its correlations are not symmetric positive definite";
    }
    return {};
}

// A band to average over must stay at positive wavelengths.
std::string checkBands(const DataSet &data) {
    // The sign of the bandwidth does not matter, only its size. Zero passes, as the engine then
    // evaluates at the single wavelength. The wavelength must have been found positive already,
    // which checkData sees to before this is called.
    const auto bad = [](double bandwidth, double wavelength) {
        return !std::isfinite(bandwidth) || std::fabs(bandwidth) >= wavelength;
    };
    const auto message = [](const char *what, std::size_t i, double bandwidth) {
        return std::string(what) + " point " + std::to_string(i + 1) + " has a bandwidth of " +
               formatValue(bandwidth) + " m, not below its wavelength; no band to average over";
    };
    const std::array<const std::vector<BaselinePoint> *, 2> baselines = {&data.vis2, &data.visAmp};
    for (int o = 0; o < 2; ++o)
        for (std::size_t i = 0; i < baselines[o]->size(); ++i) {
            const BaselinePoint &b = (*baselines[o])[i];
            if (bad(b.bandwidth, b.wavelength)) return message(observableNames[o], i, b.bandwidth);
        }
    // observableNames follows the order of the observables, where the two closure kinds come after
    // the two baseline kinds: hence 2 + o in the messages.
    const std::array<const std::vector<ClosurePoint> *, 2> closures = {&data.t3Phi, &data.t3Amp};
    for (int o = 0; o < 2; ++o)
        for (std::size_t i = 0; i < closures[o]->size(); ++i) {
            const ClosurePoint &t = (*closures[o])[i];
            if (bad(t.bandwidth, t.wavelength))
                return message(observableNames[2 + o], i, t.bandwidth);
        }
    return {};
}

// Returns a message for the first bad point, counted from 1, or an empty string. Residuals are
// divided by the error and baselines by the wavelength, so a zero or NaN in one point would spoil
// the whole sum.
std::string checkData(const DataSet &data) {
    const auto bad = [](double x) { return !std::isfinite(x); };
    const auto badPoint = [&](const char *what, std::size_t i, double value, double error,
                              double wavelength) -> std::string {
        const std::string where = std::string(what) + " point " + std::to_string(i + 1);
        if (bad(value)) return where + " has no finite value";
        // An infinite error is refused as well: its residual would be 0 whatever the model, yet
        // the point would still count as a degree of freedom.
        if (bad(error) || !(error > 0)) return where + " has no positive error";
        if (bad(wavelength) || !(wavelength > 0)) return where + " has no positive wavelength";
        return {};
    };
    const std::array<const std::vector<BaselinePoint> *, 2> baselines = {&data.vis2, &data.visAmp};
    for (int o = 0; o < 2; ++o)
        for (std::size_t i = 0; i < baselines[o]->size(); ++i) {
            const BaselinePoint &b = (*baselines[o])[i];
            std::string message = badPoint(observableNames[o], i, b.value, b.error, b.wavelength);
            if (message.empty() && (bad(b.u) || bad(b.v)))
                message = std::string(observableNames[o]) + " point " + std::to_string(i + 1) +
                          " has no finite u, v";
            if (!message.empty()) return message;
        }
    const std::array<const std::vector<ClosurePoint> *, 2> closures = {&data.t3Phi, &data.t3Amp};
    for (int o = 0; o < 2; ++o)
        for (std::size_t i = 0; i < closures[o]->size(); ++i) {
            const ClosurePoint &t = (*closures[o])[i];
            std::string message =
                badPoint(observableNames[2 + o], i, t.value, t.error, t.wavelength);
            // Two baselines are enough to test, as the engine takes the triangle's third as minus
            // their sum.
            if (message.empty() && (bad(t.u1) || bad(t.v1) || bad(t.u2) || bad(t.v2)))
                message = std::string(observableNames[2 + o]) + " point " + std::to_string(i + 1) +
                          " has no finite u, v";
            if (!message.empty()) return message;
        }
    return checkCorrelated(data);
}

// Returns the first fault, or an empty string. Faults of a single parameter are returned from
// within the loop. Those of the model as a whole, where a change of several free parameters leaves
// the data unchanged, need every component and are judged after it. Positions 0 and 1 are the
// offsets, 2 is the flux, and shape parameters and law terms follow.
std::string checkModel(const Model &model) {
    if (model.components.empty()) return "the model has no [[source]] component";
    int freeCount = 0;
    std::string lastFreeFlux;
    // Visibilities are divided by the total flux, so multiplying every flux by one factor changes
    // nothing. A fixed flux of 0 does not set the scale, hence the test for above 0.
    bool fixedFluxAboveZero = false;
    // Moving all components together only turns the phase of each visibility. Amplitudes do not
    // see this, and around a triangle, whose baselines sum to zero, the turns cancel. One fixed
    // offset per axis takes that freedom away.
    std::array<bool, 2> everyOffsetFree = {true, true};
    // A law common to every flux cancels in the ratios: one index stays fixed.
    bool everyIndexFree = true;
    std::string lastFreeIndex;
    long long starts = 1;
    for (std::size_t c = 0; c < model.components.size(); ++c) {
        const Component &component = model.components[c];
        for (int k : parameterPositions(component)) {
            const Parameter &parameter = component.parameters[k];
            const std::string name = parameterName(model, static_cast<int>(c), k);
            if (!std::isfinite(parameter.value)) return name + " is not a finite number";
            if (k < 2 && !parameter.free) everyOffsetFree[k] = false;
            if (k == 2 && !parameter.free && parameter.value > 0) fixedFluxAboveZero = true;
            // A component without a power law on its flux counts as fixed, just like one whose
            // index is given. Two components, one with a free index and one with no law, therefore
            // pass.
            if (k == 2 && !(component.laws[0].power &&
                            component.parameters[model::lawSlot(2, model::lawIndex)].free))
                everyIndexFree = false;
            if (k == model::lawSlot(2, model::lawIndex) && parameter.free) lastFreeIndex = name;
            // From here on only free parameters are looked at; the bounds and grid of a fixed one
            // are not examined.
            if (!parameter.free) continue;
            ++freeCount;
            if (k == 2) lastFreeFlux = name;
            // Equal bounds are refused too, as they leave nothing to fit. Infinite bounds pass.
            if (std::isnan(parameter.lower) || std::isnan(parameter.upper) ||
                !(parameter.lower < parameter.upper))
                return name + ": min " + formatValue(parameter.lower) + " must be below max " +
                       formatValue(parameter.upper);
            // With a grid the value is not tested against the bounds, because StartGrid replaces
            // it with the grid's values in every start.
            if (parameter.grid.empty() &&
                !(parameter.value >= parameter.lower && parameter.value <= parameter.upper))
                return name + ": value " + formatValue(parameter.value) + " lies outside [" +
                       formatValue(parameter.lower) + ", " + formatValue(parameter.upper) + "]";
            for (double start : parameter.grid)
                if (!(start >= parameter.lower && start <= parameter.upper))
                    return name + ": grid value " + formatValue(start) + " lies outside [" +
                           formatValue(parameter.lower) + ", " + formatValue(parameter.upper) + "]";
            if (!parameter.grid.empty()) {
                // Tested after each factor, so the product is at most maxStarts before the next
                // multiplication and cannot run far beyond the limit over many grids.
                starts *= static_cast<long long>(parameter.grid.size());
                if (starts > maxStarts)
                    return name + ": the grids give more than " + std::to_string(maxStarts) +
                           " starts";
            }
        }
    }
    if (freeCount == 0)
        return "nothing is free: give at least one key as { value = ..., free = true } or "
               "{ grid = [min, max, n] }";
    if (!fixedFluxAboveZero) {
        // No flux is free when all are fixed at 0 or below; the message then names the first
        // component's flux.
        const std::string key = lastFreeFlux.empty() ? parameterName(model, 0, 2) : lastFreeFlux;
        return key + ": only flux ratios are measured; keep at least one flux fixed above 0";
    }
    if (everyIndexFree)
        return lastFreeIndex +
               ": only flux ratios are measured; keep one component's flux index fixed";
    for (int k = 0; k < 2; ++k)
        if (everyOffsetFree[k])
            return parameterName(model, static_cast<int>(model.components.size()) - 1, k) +
                   ": only relative positions are measured; keep one component's " +
                   (k == 0 ? "x" : "y") + " fixed";
    return {};
}

// Unbounded position angles go back into one turn (a pair's) or half a
// turn (an ellipse's, whose axes look the same after half a turn).
void foldAngles(Model &model, const Model &start) {
    for (std::size_t c = 0; c < model.components.size(); ++c) {
        Component &component = model.components[c];
        const ComponentKind &kind = *kindOf(component.kind);
        for (int k = 3; k < 3 + kind.shapeCount; ++k) {
            if (!isAngle(parameterKey(kind, k))) continue;
            const Parameter &given = start.components[c].parameters[k];
            // An angle with a finite bound stays where the solver left it, since folding could
            // carry it outside the range it was given. A fixed angle keeps the caller's value.
            if (!given.free || std::isfinite(given.lower) || std::isfinite(given.upper)) continue;
            const double turn = kind.code == 12 ? 360.0 : 180.0;
            double &angle = component.parameters[k].value;
            // floor rounds towards minus infinity, so negative angles fold upwards: with a half
            // turn of 180, -30 becomes 150 and 370 becomes 10.
            angle -= turn * std::floor(angle / turn);
        }
    }
}

} // namespace

// Two offsets and the flux, then the kind's shape parameters. Law terms are not counted.
int parameterCount(int kind) {
    return 3 + kindOf(kind)->shapeCount;
}

// Positions from maxParameters on are law terms, lawTerms of them for each parameter that can have
// a law, beginning with the flux at position 2. Position maxParameters + lawTerms + 1 thus gives
// law 1, term 1: the second term of parameter 3. Components are numbered from 0 here and from 1 in
// the name.
std::string parameterName(const Model &model, int component, int position) {
    const ComponentKind &kind = *kindOf(model.components[component].kind);
    const std::string prefix = "source[" + std::to_string(component + 1) + "].";
    if (position < model::maxParameters) return prefix + parameterKey(kind, position);
    const int law = (position - model::maxParameters) / model::lawTerms;
    const int term = (position - model::maxParameters) % model::lawTerms;
    return prefix + parameterKey(kind, 2 + law) + "." + model::lawTermNames[term];
}

// The component's own parameters first, then the terms its laws actually have. Engine numbers the
// free parameters by walking this list, and describeParameters lists its results by it, so
// changing the order reorders every theta, Jacobian and covariance.
std::vector<int> parameterPositions(const Component &component) {
    std::vector<int> positions;
    const int count = parameterCount(component.kind);
    for (int k = 0; k < count; ++k)
        positions.push_back(k);
    for (int k = 2; k < count; ++k)
        for (int t = 0; t < model::lawTerms; ++t)
            if (component.laws[k - 2].has(t)) positions.push_back(model::lawSlot(k, t));
    return positions;
}

// Needs no data: an engine over an empty set serves for its visibility(). The set is a named local
// because the engine keeps a reference to it. A bandwidth of 0 gives the value at the single
// wavelength, with u and v in metres.
std::array<double, 2> modelVisibility(const Model &model, double u, double v, double wavelength) {
    const DataSet none;
    const Engine engine(none, model);
    const std::vector<double> theta = engine.startValues();
    const Complex V = engine.visibility(engine.values(theta.data()), u, v, wavelength, 0, nullptr);
    return {V.real(), V.imag()};
}

// Evaluated at the model's own values, block by block without a pass. Rows come in the engine's
// order, with points of correlated groups after the independent ones, and the Jacobian is
// row-major with one column per free parameter.
std::vector<double> residuals(const DataSet &data, const Model &model,
                              std::vector<double> *jacobian, Smearing smearing) {
    const Engine engine(data, model, smearing);
    const std::vector<double> theta = engine.startValues();
    std::vector<double> r(engine.rowCount());
    if (jacobian) jacobian->assign(r.size() * engine.freeCount(), 0.0);
    engine.evaluateAll(theta.data(), r.data(), jacobian ? jacobian->data() : nullptr);
    return r;
}

std::vector<double> residualsFromProbes(const DataSet &data, const Model &model,
                                        std::vector<double> *jacobian, Smearing smearing,
                                        bool &fromPass) {
    const Engine engine(data, model, smearing);
    const std::vector<double> theta = engine.startValues();
    std::vector<double> r(engine.rowCount());
    if (jacobian) jacobian->assign(r.size() * engine.freeCount(), 0.0);
    fromPass = engine.hasProbes();
    Pass pass;
    // Two threads exercise the sharing of probes without changing any value. If the engine has no
    // probes the pass stays empty, and evaluateAll ignores it and computes each block itself.
    if (fromPass) engine.evaluatePass(theta.data(), jacobian != nullptr, 2, pass);
    engine.evaluateAll(theta.data(), r.data(), jacobian ? jacobian->data() : nullptr, &pass);
    return r;
}

namespace {

// Every combination of the grids' values, the first grid varying fastest.
class StartGrid {
  public:
    // Remembers which entries of theta have a grid. Without any, the product stays 1 and values(0)
    // is simply the model's start values.
    StartGrid(const Engine &engine, const Model &model) : engine_(engine), model_(model) {
        for (int j = 0; j < engine.freeCount(); ++j)
            if (!grid(j).empty()) gridded_.push_back(j);
        for (int j : gridded_)
            starts_ *= static_cast<long long>(grid(j).size());
    }

    long long starts() const { return starts_; }

    // Reads s, from 0 to starts() - 1, as a number whose digits pick the grid values. With grids
    // of 3 and 4 values, s = 7 gives 7 % 3 = 1, then 7 / 3 = 2 and 2 % 4 = 2: the first grid's
    // second value and the second grid's third.
    std::vector<double> values(long long s) const {
        std::vector<double> theta = engine_.startValues();
        for (int j : gridded_) {
            const std::vector<double> &values = grid(j);
            theta[j] = values[static_cast<std::size_t>(s % static_cast<long long>(values.size()))];
            s /= static_cast<long long>(values.size());
        }
        return theta;
    }

  private:
    const std::vector<double> &grid(int j) const {
        const auto [c, k] = engine_.freeParameters()[j];
        return model_.components[c].parameters[k].grid;
    }

    const Engine &engine_;
    const Model &model_;
    std::vector<int> gridded_;
    long long starts_ = 1;
};

// What is kept of each start's solve.
struct End {
    std::vector<double> theta;
    // These initial values stand for a start that was not solved because the fit was stopped: no
    // cost of its own, and not marked as one to continue.
    double cost = unbounded;
    ceres::TerminationType termination = ceres::FAILURE;
    std::string message;
    int iterations = 0;
    long long residualEvaluations = 0, jacobianEvaluations = 0;
    std::array<Pass, 2> passes; // a single start's last two (StartResult)
};

// Every start of the grid solved. One start uses the threads over its data
// points (when there are enough of them to share); a grid's starts share
// the threads instead, each start solved on one.
std::vector<End> solveStarts(const Engine &engine, const Model &model, const StartGrid &grid,
                             const Options &options) {
    const long long starts = grid.starts();
    const int threads = std::max(1, options.threads);
    Options solveOptions = options;
    // Rows divided by pointsPerThread, held between 1 and the threads allowed: 10000 rows give 4
    // threads at most, and 1000 rows give 1. With a grid each solve gets one thread, as the starts
    // already occupy the others.
    solveOptions.threads =
        starts > 1 ? 1 : std::clamp(engine.rowCount() / pointsPerThread, 1, threads);
    const int workers = starts > 1 ? threads : 1;
    // May be called twice for one `end`: the counts of iterations and evaluations add up over both
    // solves, while theta, cost and termination are those of the later one.
    const auto solve = [&](std::vector<double> theta, int maxIterations, End &end) {
        Options o = solveOptions;
        o.maxIterations = maxIterations;
        StartResult r = solveFrom(engine, model, std::move(theta), o);
        end.theta = std::move(r.theta);
        // A NaN cost would break the ordering that the sort and bestEnd rely on, so it is replaced
        // by a value that compares properly.
        end.cost = std::isfinite(r.cost) ? r.cost : unbounded;
        end.termination = r.summary.termination_type;
        end.message = r.summary.message;
        // The summary's first entry is the start point itself, not a step.
        end.iterations += static_cast<int>(r.summary.iterations.size()) - 1;
        end.residualEvaluations += r.summary.num_residual_evaluations;
        end.jacobianEvaluations += r.summary.num_jacobian_evaluations;
        // A grid's passes are dropped: each may take much memory, and one pair would be held per
        // start.
        if (starts == 1) end.passes = std::move(r.passes);
    };

    // A grid's starts are first solved for a few iterations each: most end
    // there, in one minimum or another; those still going are continued
    // only when they are among the lowest, as starts far from every minimum
    // would otherwise take most of the time wandering.
    const int screenIterations =
        starts > 1 ? std::min(options.maxIterations, gridScreenIterations) : options.maxIterations;
    // Sized before the work begins, so each start writes only its own element and the threads need
    // no lock.
    std::vector<End> ends(static_cast<std::size_t>(starts));
    forEachItem(
        starts, workers,
        [&](long long s) {
            solve(grid.values(s), screenIterations, ends[static_cast<std::size_t>(s)]);
        },
        options.stop);
    if (starts > 1 && options.maxIterations > screenIterations) {
        std::vector<long long> order(static_cast<std::size_t>(starts));
        for (long long s = 0; s < starts; ++s)
            order[static_cast<std::size_t>(s)] = s;
        // Sorted by number rather than moving the ends, and stable, so equal costs keep the order
        // of the starts.
        std::stable_sort(order.begin(), order.end(), [&](long long a, long long b) {
            return ends[static_cast<std::size_t>(a)].cost < ends[static_cast<std::size_t>(b)].cost;
        });
        std::vector<long long> going;
        for (long long s : order) {
            // NO_CONVERGENCE means that the iteration limit ended the solve. Converged and failed
            // starts are passed over without using up one of the gridContinued places.
            if (static_cast<int>(going.size()) == gridContinued) break;
            if (ends[static_cast<std::size_t>(s)].termination == ceres::NO_CONVERGENCE)
                going.push_back(s);
        }
        forEachItem(
            static_cast<long long>(going.size()), workers,
            [&](long long i) {
                End &end = ends[static_cast<std::size_t>(going[static_cast<std::size_t>(i)])];
                // Continues from where the first solve ended with the iterations that are left: a
                // limit of 100 leaves 85 after the first 15. The theta is copied into the call, so
                // overwriting end.theta afterwards does no harm.
                solve(end.theta, options.maxIterations - screenIterations, end);
            },
            options.stop);
    }
    return ends;
}

// The start with the lowest cost (ties to the earlier one), and the
// solver's account of the grid into `result`.
const End &bestEnd(const std::vector<End> &ends, FitResult &result) {
    // Evaluations are summed over all starts, while iterations, message and convergence are those
    // of the best one. The returned reference points into `ends`, which must stay alive while it
    // is used.
    std::size_t bestStart = 0;
    for (std::size_t s = 0; s < ends.size(); ++s) {
        const End &end = ends[s];
        result.residualEvaluations += static_cast<int>(end.residualEvaluations);
        result.jacobianEvaluations += static_cast<int>(end.jacobianEvaluations);
        if (end.cost < ends[bestStart].cost) bestStart = s;
    }
    const End &best = ends[bestStart];
    const bool haveBest = std::isfinite(best.cost);
    result.starts = static_cast<int>(ends.size());
    result.startsAtBest = 0;
    // For a best cost of 250 the limit is 250.00025. The small absolute term matters when the best
    // cost is practically zero, where a relative margin would vanish.
    for (const End &end : ends)
        if (haveBest && end.cost <= best.cost * (1.0 + sameMinimum) + 1e-12) ++result.startsAtBest;
    result.converged = haveBest && best.termination == ceres::CONVERGENCE;
    result.solverReason = best.message;
    if (!haveBest && result.solverReason.empty())
        result.solverReason = "the model gives no finite residuals from any start";
    result.iterations = best.iterations;
    return best;
}

// Covariance (J^T J)^-1 of the weighted residuals, inverted on the scale of
// each parameter so that parameters of different units do not make it look
// singular; NaN throughout when it is singular.
Eigen::MatrixXd covarianceOfNormal(const Eigen::MatrixXd &normal, bool &singular) {
    // Scaling by 1 / sqrt(N_jj) on both sides puts ones on the diagonal, and the same scaling
    // undoes it after inversion. With one parameter and N = 4 the scale is 0.5, the scaled matrix
    // 1 and the covariance 0.25, so the error is 0.5.
    const Eigen::Index p = normal.rows();
    Eigen::VectorXd scale(p);
    // A parameter that no residual depends on has a zero on the diagonal. Its scale of 0 avoids
    // the division and marks the matrix as singular below.
    for (int j = 0; j < p; ++j)
        scale[j] = normal(j, j) > 0 ? 1.0 / std::sqrt(normal(j, j)) : 0.0;
    const Eigen::MatrixXd scaled = scale.asDiagonal() * normal * scale.asDiagonal();
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(scaled);
    // With a unit diagonal the eigenvalues do not depend on units. For two parameters with scaled
    // off-diagonal element r the smallest is 1 - |r|, so the limit is met only when they are all
    // but inseparable.
    const double smallest = eigen.eigenvalues().minCoeff();
    singular = !(smallest > 1e-12) || !scale.allFinite() || (scale.array() == 0).any();
    Eigen::MatrixXd covariance = Eigen::MatrixXd::Constant(p, p, std::nan(""));
    if (!singular) covariance = scale.asDiagonal() * scaled.inverse() * scale.asDiagonal();
    return covariance;
}

Eigen::MatrixXd covarianceOf(const std::vector<double> &jacobian, int n, int p, bool &singular) {
    // A view of the engine's row-major rows, without a copy. They are already divided by the
    // errors and whitened, so J^T J needs no further weights.
    const Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>
        J(jacobian.data(), n, p);
    return covarianceOfNormal(J.transpose() * J, singular);
}

// Every parameter of the fitted model, with the errors and correlations of
// the free ones from `covariance`.
void describeParameters(const Engine &engine, const Model &model, const std::vector<double> &theta,
                        const Eigen::MatrixXd &covariance, FitResult &result) {
    // Expects result.best with its final, folded values and result.reducedChi2 to be set already,
    // as both are read here.
    const int p = engine.freeCount();
    for (std::size_t c = 0; c < model.components.size(); ++c) {
        for (int k : parameterPositions(model.components[c])) {
            ParameterResult parameter;
            parameter.name = parameterName(model, static_cast<int>(c), k);
            parameter.component = static_cast<int>(c);
            parameter.position = k;
            parameter.free = model.components[c].parameters[k].free;
            parameter.value = result.best.components[c].parameters[k].value;
            result.parameters.push_back(parameter);
        }
    }
    // Finds a free parameter's place in the full list. It is always there, since the engine
    // collected the free parameters from the same positions as the loop above.
    const auto indexOf = [&](int c, int k) {
        for (std::size_t i = 0; i < result.parameters.size(); ++i)
            if (result.parameters[i].component == c && result.parameters[i].position == k)
                return static_cast<int>(i);
        return -1;
    };
    // Scaled errors are those for which the reduced chi2 would be 1: at a reduced chi2 of 4 an
    // error of 0.1 becomes 0.2.
    const double chiScale = std::sqrt(result.reducedChi2);
    result.covariance.assign(p, std::vector<double>(p));
    for (int j = 0; j < p; ++j) {
        const auto [c, k] = engine.freeParameters()[j];
        const int i = indexOf(c, k);
        result.freeParameters.push_back(i);
        for (int m = 0; m < p; ++m)
            result.covariance[j][m] = covariance(j, m);
        result.parameters[i].error = std::sqrt(covariance(j, j));
        result.parameters[i].scaledError = result.parameters[i].error * chiScale;
        const Parameter &given = model.components[c].parameters[k];
        // Compared with the solver's own theta. An infinite bound is not reached by a finite
        // value.
        result.parameters[i].atBound = theta[j] <= given.lower || theta[j] >= given.upper;
    }
    for (int j = 0; j < p; ++j)
        for (int m = j + 1; m < p; ++m) {
            // A singular covariance is NaN throughout, so no pair passes the test and the list of
            // correlations stays empty.
            const double rho = covariance(j, m) / std::sqrt(covariance(j, j) * covariance(m, m));
            if (std::isfinite(rho))
                result.correlations.push_back(
                    {result.freeParameters[j], result.freeParameters[m], rho});
        }
    // Strongest first whatever the sign: -0.9 comes before 0.7.
    std::stable_sort(result.correlations.begin(), result.correlations.end(),
                     [](const Correlation &a, const Correlation &b) {
                         return std::fabs(a.value) > std::fabs(b.value);
                     });
}

} // namespace

// Each check runs only if those before it found nothing. Bands come after the data because their
// test compares with a wavelength already known to be positive, and only when smearing uses them.
// On any failure the outcome carries a message and no result.
FitOutcome fitModel(const DataSet &data, const Model &model, const Options &options) {
    FitOutcome outcome;
    outcome.error.message = checkModel(model);
    if (outcome.error.message.empty()) outcome.error.message = checkData(data);
    if (outcome.error.message.empty() && options.smearing == Smearing::band)
        outcome.error.message = checkBands(data);
    if (!outcome.error.message.empty()) return outcome;

    const Engine engine(data, model, options.smearing);
    const int p = engine.freeCount();
    const int n = engine.rowCount();
    // At least one degree of freedom must remain, as the reduced chi2 divides by n - p.
    if (n <= p) {
        outcome.error.message = "the data hold " + std::to_string(n) + " usable points for " +
                                std::to_string(p) + " free parameters; a fit needs more points";
        return outcome;
    }

    const StartGrid grid(engine, model);
    const std::vector<End> ends = solveStarts(engine, model, grid, options);
    // Must come before the ends are used: a start skipped because of the stop has an empty theta,
    // from which no parameter values could be read.
    if (options.stop && *options.stop) {
        outcome.error.message = stoppedMessage;
        return outcome;
    }
    FitResult result;
    result.smearing = options.smearing;
    const End &best = bestEnd(ends, result);

    // The fitted model, and chi2 from its residuals.
    result.best = model;
    const std::vector<model::Parameters> values = engine.values(best.theta.data());
    for (std::size_t c = 0; c < values.size(); ++c)
        for (int k = 0; k < model::allParameters; ++k)
            result.best.components[c].parameters[k].value = values[c][k];
    // A fit through its normal equations never holds its residuals or
    // Jacobian whole: chi2 and the covariance come from their sums.
    const bool normal = normalEquationsFor(engine, options);
    result.normalEquations = normal;
    std::vector<double> r, jacobian;
    NormalSums sums;
    if (normal) {
        sums = normalSums(EngineRows(engine), best.theta.data(), true, options.threads);
        result.chi2 = sums.squares;
    } else {
        r.resize(static_cast<std::size_t>(n));
        jacobian.resize(static_cast<std::size_t>(n) * p);
        // Either pass serves only if it was made at the end point with derivatives. If neither
        // was, evaluateAll finds that out by the same test and computes the blocks anew; so it
        // does after a grid, whose passes were not kept.
        const Pass *at = &best.passes[0];
        if (!at->holds(best.theta.data(), true)) at = &best.passes[1];
        engine.evaluateAll(best.theta.data(), r.data(), jacobian.data(), at);
        // The full sum of squares, without the factor of one half in the solver's cost.
        result.chi2 = 0;
        for (double x : r)
            result.chi2 += x * x;
    }
    result.points = n;
    result.degreesOfFreedom = n - p;
    result.reducedChi2 = result.chi2 / result.degreesOfFreedom;
    result.pointsPer = {static_cast<int>(data.vis2.size()), static_cast<int>(data.visAmp.size()),
                        static_cast<int>(data.t3Phi.size()), static_cast<int>(data.t3Amp.size())};
    result.correlatedGroups = static_cast<int>(data.correlated.size());
    for (const CorrelatedPoints &group : data.correlated)
        result.correlatedPoints += static_cast<int>(group.points.size());

    const Eigen::MatrixXd covariance =
        normal ? covarianceOfNormal(sums.normal, result.covarianceSingular)
               : covarianceOf(jacobian, n, p, result.covarianceSingular);
    // Folded before the parameters are listed, as the list takes its values from result.best.
    // Subtracting whole turns leaves errors and correlations as they were.
    foldAngles(result.best, model);
    describeParameters(engine, model, best.theta, covariance, result);
    outcome.result = std::move(result);
    return outcome;
}

// ---------------------------------------------------------------------------
// chi2 at many parameter sets.

struct Likelihood::State {
    // The order of the members matters: the engine keeps references to `data` and `model`, so
    // those are declared first and it is built from the members, not from the arguments just moved
    // from. `scratch` takes its size from `team`, so that each part has its own.
    State(DataSet d, Model m, Smearing smearing, int threads)
        : data(std::move(d)), model(std::move(m)), engine(data, model, smearing), team(threads),
          scratch(static_cast<std::size_t>(team.size())) {}
    DataSet data;
    Model model;
    Engine engine; // refers to the two above
    // Kept between calls: a sampler's calls are many and short, and
    // starting threads for each would cost more than a few walkers.
    Team team;
    // Each part's residuals and pass, kept between calls too.
    struct Scratch {
        std::vector<double> residuals;
        Pass pass;
    };
    std::vector<Scratch> scratch;
    // Calls from several threads at once take their turns: the team and
    // the scratch serve one call at a time, and each call has the threads.
    std::mutex turn;
};

Likelihood::Likelihood(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here, where State is complete, as the unique_ptr needs that to delete it.
Likelihood::~Likelihood() = default;

// Returns null with a message when the model or the data are refused, before an engine is built on
// them.
std::unique_ptr<Likelihood> Likelihood::make(DataSet data, Model model, Smearing smearing,
                                             int threads, Error &error) {
    error.message = checkModel(model);
    if (error.message.empty()) error.message = checkData(data);
    if (!error.message.empty()) return nullptr;
    // Zero or less means the machine's own count, held between 1 and 8: 16 gives 8, and a count of
    // 0, which the library returns when it cannot tell, gives 1.
    if (threads <= 0)
        threads = std::min(8, std::max(1, static_cast<int>(std::thread::hardware_concurrency())));
    return std::unique_ptr<Likelihood>(new Likelihood(
        std::make_unique<State>(std::move(data), std::move(model), smearing, threads)));
}

int Likelihood::freeCount() const {
    return state_->engine.freeCount();
}

// In the order of theta, so name j belongs to entry j of each row given to chi2().
std::vector<std::string> Likelihood::names() const {
    std::vector<std::string> out;
    for (const auto &[c, k] : state_->engine.freeParameters())
        out.push_back(parameterName(state_->model, c, k));
    return out;
}

// The model's given values; grids play no part here.
std::vector<double> Likelihood::start() const {
    return state_->engine.startValues();
}

// `thetas` holds `count` rows of freeCount() values one after the other, and `out` receives one
// chi2 per row. Rows outside the bounds, or without a finite sum, receive `unbounded`.
void Likelihood::chi2(const double *thetas, std::size_t count, double *out) const {
    const Engine &engine = state_->engine;
    const int p = engine.freeCount();
    const int n = engine.rowCount();
    const auto inBounds = [&](const double *theta) {
        for (int j = 0; j < p; ++j) {
            const auto [c, k] = engine.freeParameters()[j];
            const Parameter &parameter = state_->model.components[c].parameters[k];
            // Written so that a NaN counts as out of bounds.
            if (!(theta[j] >= parameter.lower && theta[j] <= parameter.upper)) return false;
        }
        return true;
    };
    // Needed before the split below, where no walkers would mean no parts and a division by zero.
    if (count == 0) return;
    const std::lock_guard<std::mutex> turn(state_->turn);
    // Contiguous runs of walkers, one per part, each walker computed whole
    // by its part's thread.
    const int parts = static_cast<int>(std::min<std::size_t>(
        count, static_cast<std::size_t>(count < 4 ? 1 : state_->team.size())));
    // The first `extra` parts take one walker more. Ten walkers on four parts give share 2 and
    // extra 2: sizes 3, 3, 2, 2, beginning at 0, 3, 6 and 8.
    const std::size_t share = count / static_cast<std::size_t>(parts);
    const std::size_t extra = count % static_cast<std::size_t>(parts);
    state_->team.run(parts, [&](int part) {
        const std::size_t k = static_cast<std::size_t>(part);
        const std::size_t first = k * share + std::min(k, extra);
        const std::size_t last = first + share + (k < extra ? 1 : 0);
        // Indexed by part, so no two threads write to the same residuals or pass.
        State::Scratch &scratch = state_->scratch[k];
        std::vector<double> &r = scratch.residuals;
        r.resize(static_cast<std::size_t>(n));
        Pass &pass = scratch.pass;
        for (std::size_t w = first; w < last; ++w) {
            const double *theta = thetas + static_cast<std::size_t>(w) * p;
            if (!inBounds(theta)) {
                out[w] = unbounded;
                continue;
            }
            // The fit's residuals, whitened where points are correlated.
            if (engine.hasProbes()) engine.evaluatePass(theta, false, 1, pass);
            // The pass above was made on one thread, as the parts already share out the team's.
            // Without probes it is ignored and the blocks are evaluated on their own.
            engine.evaluateAll(theta, r.data(), nullptr, &pass);
            double sum = 0;
            for (double x : r)
                sum += x * x;
            out[w] = std::isfinite(sum) ? sum : unbounded;
        }
    });
}

} // namespace mirvo::fit
