// The fit's evaluation engine: the free parameters of a model and the rows
// of a data set, evaluated block by block or from a pass over the data's
// distinct points. Internal to the fitting core (fit.cpp).
#ifndef MIRVO_FIT_ENGINE_H
#define MIRVO_FIT_ENGINE_H

#include "fit/fit.h"
#include "fit/probes.h"

#include "common/constants.h"
#include "mirvo/model.h"
#include "model/composite.h"
#include "model/kinds.h"
#include "model/values.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <optional>
#include <vector>

namespace mirvo::fit::detail {

using Complex = std::complex<double>;

constexpr double milliarcsecond = pi / (180.0 * 3600.0 * 1000.0); // radians
constexpr double degreesPerRadian = 180.0 / pi;

// Residuals per Ceres residual block: large enough that a block's
// bookkeeping is small beside its model evaluations, small enough that
// several threads share a modest data set.
constexpr int rowsPerBlock = 256;
// An evaluation computes the model once at each distinct point of the data
// (probes.h) while the values and derivatives of all of them take at most
// this many bytes (a solve keeps two such passes); larger data sets are evaluated block by block,
// each point as its rows need it.
constexpr std::size_t passBudget = std::size_t{256} << 20;
// Probes per thread when an evaluation's probes are shared out.
constexpr std::size_t probesPerThread = 1024;

// Into (-180, 180].
inline double wrapDegrees(double angle) {
    return angle - 360.0 * std::ceil((angle - 180.0) / 360.0);
}

inline std::vector<int> kindsOf(const Model &model) {
    std::vector<int> kinds;
    for (const Component &component : model.components)
        kinds.push_back(component.kind);
    return kinds;
}

inline std::vector<model::Laws> lawsOf(const Model &model) {
    std::vector<model::Laws> laws;
    for (const Component &component : model.components)
        laws.push_back(component.laws);
    return laws;
}

// Rows [begin, end) evaluated together: a run of independent rows, or the
// rows of one correlated group (`group` >= 0), whose residuals are whitened
// together and so cannot be split.
struct Block {
    int begin, end;
    int group;
};

using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// The Cholesky factor L of a group's correlations (C = L L^T), or nothing
// when they are not symmetric positive definite.
inline std::optional<Eigen::MatrixXd> choleskyFactor(const CorrelatedPoints &group) {
    const Eigen::Index n = static_cast<Eigen::Index>(group.points.size());
    if (group.correlation.size() != static_cast<std::size_t>(n * n)) return std::nullopt;
    const Eigen::Map<const RowMatrix> c(group.correlation.data(), n, n);
    if (!c.allFinite() || !c.isApprox(c.transpose(), 1e-12)) return std::nullopt;
    const Eigen::LLT<Eigen::MatrixXd> llt(c);
    if (llt.info() != Eigen::Success) return std::nullopt;
    Eigen::MatrixXd lower = llt.matrixL();
    // A factor this close to singular would turn rounding into residuals.
    if (!(lower.diagonal().minCoeff() > 1e-7)) return std::nullopt;
    return lower;
}

// The model's values at every probe of an engine for one theta, and with
// `derivatives` their derivatives with respect to the free parameters
// (freeCount() per probe).
struct Pass {
    std::vector<double> theta;
    bool derivatives = false;
    std::vector<Complex> V, dV;
    // The rows already assembled from it, kept for the solver's next
    // request at the same point: by block, 0 for none, 1 for the
    // residuals, 2 for the residuals and the Jacobian rows.
    std::vector<char> assembled;
    std::vector<double> residuals, jacobian;

    // Whether the pass was made at exactly this theta, with derivatives
    // when they are wanted.
    bool holds(const double *at, bool wantDerivatives) const {
        return !theta.empty() && (derivatives || !wantDerivatives) &&
               std::memcmp(theta.data(), at, theta.size() * sizeof(double)) == 0;
    }
};

// The free parameters and the model they belong to; evaluates residuals
// and Jacobian rows for any block of rows, from any thread: on their own
// (evaluateBlock) or from a pass over the engine's probes (evaluatePass,
// then assembleBlock), which computes each distinct point of the data
// once for all the rows that read it. Both give the same doubles.
class Engine {
  public:
    Engine(const DataSet &data, const Model &model, Smearing smearing = Smearing::none)
        : data_(data), source_(model), composite_(kindsOf(model), &::model_, lawsOf(model)),
          smearing_(smearing), kinds_(kindsOf(model)) {
        for (std::size_t c = 0; c < model.components.size(); ++c) {
            const Component &component = model.components[c];
            model::Slots slots;
            slots.fill(-1);
            for (int k : parameterPositions(component)) {
                if (!component.parameters[k].free) continue;
                slots[k] = static_cast<int>(free_.size());
                free_.push_back({static_cast<int>(c), k});
            }
            freeSlot_.push_back(slots);
        }
        // Without correlated groups the rows are every point in the order
        // of the observables, found from where each observable's points begin: no
        // list of tens of millions of rows is held.
        implicit_ = data.correlated.empty();
        const std::array<std::size_t, observableCount> sizes = {
            data.vis2.size(), data.visAmp.size(), data.t3Phi.size(), data.t3Amp.size()};
        for (int o = 0; o < observableCount; ++o)
            firstRow_[o + 1] = firstRow_[o] + static_cast<int>(sizes[o]);
        // The value-only path gives model_'s values without its derivative
        // pairs; it knows neither laws nor bands.
        valuesOnly_ = !composite_.chromatic() && smearing_ == Smearing::none;
        if (implicit_) {
            for (int begin = 0; begin < rowCount(); begin += rowsPerBlock)
                blocks_.push_back({begin, std::min(begin + rowsPerBlock, rowCount()), -1});
            findProbes(data);
            return;
        }
        // The independent rows in the order of the observables, then each
        // correlated group's rows together.
        std::array<std::vector<char>, observableCount> grouped;
        grouped[vis2].assign(data.vis2.size(), 0);
        grouped[visAmp].assign(data.visAmp.size(), 0);
        grouped[t3Phi].assign(data.t3Phi.size(), 0);
        grouped[t3Amp].assign(data.t3Amp.size(), 0);
        for (const CorrelatedPoints &group : data.correlated)
            for (const PointRef &point : group.points)
                grouped[point.observable][static_cast<std::size_t>(point.index)] = 1;
        // Reserved: grown by doubling, the rows of tens of millions of
        // points would hold twice their size while they move.
        rows_.reserve(data.vis2.size() + data.visAmp.size() + data.t3Phi.size() +
                      data.t3Amp.size());
        for (int o = 0; o < observableCount; ++o)
            for (std::size_t i = 0; i < grouped[o].size(); ++i)
                if (!grouped[o][i])
                    rows_.push_back({static_cast<Observable>(o), static_cast<int>(i)});
        for (int begin = 0; begin < rowCount(); begin += rowsPerBlock)
            blocks_.push_back({begin, std::min(begin + rowsPerBlock, rowCount()), -1});
        for (std::size_t g = 0; g < data.correlated.size(); ++g) {
            const int begin = rowCount();
            for (const PointRef &point : data.correlated[g].points)
                rows_.push_back({point.observable, point.index});
            blocks_.push_back({begin, rowCount(), static_cast<int>(g)});
            factors_.push_back(choleskyFactor(data.correlated[g]).value_or(Eigen::MatrixXd()));
        }
        findProbes(data);
    }

    // Whether the engine has probes: a pass over them stays within
    // passBudget. Otherwise only evaluateBlock serves.
    bool hasProbes() const { return probes_.has_value(); }

    // The pass at theta: the value of every probe and, with `derivatives`,
    // its derivatives, on up to `threads` threads (each probe computed by
    // one, so the values do not depend on their number).
    void evaluatePass(const double *theta, bool derivatives, int threads, Pass &pass) const {
        const std::vector<model::Parameters> par = values(theta);
        const std::size_t n = probes_->size();
        const std::size_t p = static_cast<std::size_t>(freeCount());
        pass.theta.assign(theta, theta + p);
        pass.derivatives = derivatives;
        pass.V.resize(n);
        pass.dV.resize(derivatives ? n * p : 0);
        pass.assembled.assign(blocks_.size(), 0);
        pass.residuals.resize(static_cast<std::size_t>(rowCount()));
        pass.jacobian.resize(derivatives ? static_cast<std::size_t>(rowCount()) * p : 0);
        const ProbeTable &probes = *probes_;
        if (!derivatives && valuesOnly_) {
            const model::Values source(kinds_, par);
            model::forEachPart(n, threads, probesPerThread,
                               [&](std::size_t first, std::size_t last) {
                                   // u and v in cycles per milliarcsecond, as visibility()
                                   // scales them, a chunk at a time.
                                   constexpr std::size_t chunk = 256;
                                   double u[chunk], v[chunk];
                                   for (std::size_t at = first; at < last; at += chunk) {
                                       const std::size_t count = std::min(chunk, last - at);
                                       for (std::size_t i = 0; i < count; ++i) {
                                           const Probe probe = probes.probe(at + i);
                                           const double scale = milliarcsecond / probe.wavelength;
                                           u[i] = probe.u * scale;
                                           v[i] = probe.v * scale;
                                       }
                                       source.visibilities(u, v, count, pass.V.data() + at);
                                   }
                               });
            return;
        }
        model::forEachPart(n, threads, probesPerThread, [&](std::size_t first, std::size_t last) {
            for (std::size_t i = first; i < last; ++i) {
                const Probe at = probes.probe(i);
                pass.V[i] = visibility(par, at.u, at.v, at.wavelength, at.bandwidth,
                                       derivatives ? pass.dV.data() + i * p : nullptr);
            }
        });
    }

    // Block b's residuals and Jacobian rows from a pass that holds() what
    // is wanted, assembled once and then copied.
    void readBlock(Pass &pass, std::size_t b, double *residuals, double *jacobian) const {
        const Block &block = blocks_[b];
        const std::size_t rows = static_cast<std::size_t>(block.end - block.begin);
        const std::size_t p = static_cast<std::size_t>(freeCount());
        const std::size_t at = static_cast<std::size_t>(block.begin);
        const char wanted = jacobian ? 2 : 1;
        if (pass.assembled[b] < wanted) {
            assembleBlock(pass, block, pass.residuals.data() + at,
                          jacobian ? pass.jacobian.data() + at * p : nullptr);
            pass.assembled[b] = wanted;
        }
        std::copy_n(pass.residuals.data() + at, rows, residuals);
        if (jacobian) std::copy_n(pass.jacobian.data() + at * p, rows * p, jacobian);
    }

    // Residuals and Jacobian rows (as evaluateBlock) of one block from a
    // pass that holds() what is wanted.
    void assembleBlock(const Pass &pass, const Block &block, double *residuals,
                       double *jacobian) const {
        const std::size_t p = static_cast<std::size_t>(freeCount());
        std::vector<Complex> dV(jacobian ? 3 * p : 0);
        for (int r = block.begin; r < block.end; ++r) {
            const int count = isBaseline(rows_[r]) ? 1 : 3;
            Complex V[3];
            for (int b = 0; b < count; ++b) {
                const Leg leg = probes_->leg(static_cast<std::size_t>(r), b);
                V[b] = leg.conjugate ? mirrored(pass.V[leg.probe]) : pass.V[leg.probe];
                if (!jacobian) continue;
                const Complex *from = pass.dV.data() + static_cast<std::size_t>(leg.probe) * p;
                Complex *to = dV.data() + static_cast<std::size_t>(b) * p;
                for (std::size_t j = 0; j < p; ++j)
                    to[j] = leg.conjugate ? mirrored(from[j]) : from[j];
            }
            residualRow(rows_[r], V, jacobian ? dV.data() : nullptr, residuals + (r - block.begin),
                        jacobian ? jacobian + static_cast<std::size_t>(r - block.begin) * p
                                 : nullptr);
        }
        whiten(block, residuals, jacobian);
    }

    const std::vector<Block> &blocks() const { return blocks_; }

    // Residuals and Jacobian rows (as evaluate) of one block, whitened when
    // the block is a correlated group: L^-1 applied to both.
    void evaluateBlock(const double *theta, const Block &block, double *residuals,
                       double *jacobian) const {
        evaluate(theta, block.begin, block.end, residuals, jacobian);
        whiten(block, residuals, jacobian);
    }

    // A correlated group's residuals and Jacobian rows whitened: L^-1
    // applied to both. Rows of no group are left as they are.
    void whiten(const Block &block, double *residuals, double *jacobian) const {
        if (block.group < 0) return;
        const Eigen::MatrixXd &lower = factors_[static_cast<std::size_t>(block.group)];
        const Eigen::Index n = block.end - block.begin;
        Eigen::Map<Eigen::VectorXd> r(residuals, n);
        lower.triangularView<Eigen::Lower>().solveInPlace(r);
        if (jacobian) {
            Eigen::Map<RowMatrix> j(jacobian, n, freeCount());
            lower.triangularView<Eigen::Lower>().solveInPlace(j);
        }
    }

    // Every row's whitened residual, and the Jacobian when given; from
    // `pass` when it holds what is wanted at theta.
    void evaluateAll(const double *theta, double *residuals, double *jacobian,
                     const Pass *pass = nullptr) const {
        const bool fromPass = pass && hasProbes() && pass->holds(theta, jacobian != nullptr);
        const std::size_t p = static_cast<std::size_t>(freeCount());
        for (std::size_t b = 0; b < blocks_.size(); ++b) {
            const Block &block = blocks_[b];
            const std::size_t at = static_cast<std::size_t>(block.begin);
            const std::size_t rows = static_cast<std::size_t>(block.end - block.begin);
            double *r = residuals + at;
            double *j = jacobian ? jacobian + at * p : nullptr;
            if (!fromPass) {
                evaluateBlock(theta, block, r, j);
            } else if (pass->assembled.size() == blocks_.size() &&
                       pass->assembled[b] >= (jacobian ? 2 : 1)) {
                // Rows the solver had assembled already.
                std::copy_n(pass->residuals.data() + at, rows, r);
                if (j) std::copy_n(pass->jacobian.data() + at * p, rows * p, j);
            } else {
                assembleBlock(*pass, block, r, j);
            }
        }
    }

    int freeCount() const { return static_cast<int>(free_.size()); }
    int rowCount() const {
        return implicit_ ? firstRow_[observableCount] : static_cast<int>(rows_.size());
    }
    const std::vector<std::array<int, 2>> &freeParameters() const { return free_; }

    std::vector<double> startValues() const {
        std::vector<double> theta;
        for (const auto &[c, k] : free_)
            theta.push_back(source_.components[c].parameters[k].value);
        return theta;
    }

    // The model's parameter values with the free ones taken from theta.
    std::vector<model::Parameters> values(const double *theta) const {
        std::vector<model::Parameters> par(source_.components.size());
        for (std::size_t c = 0; c < par.size(); ++c)
            for (int k = 0; k < model::allParameters; ++k)
                par[c][k] = source_.components[c].parameters[k].value;
        for (std::size_t j = 0; j < free_.size(); ++j)
            par[free_[j][0]][free_[j][1]] = theta[j];
        return par;
    }

    // Residuals of rows [begin, end), and their Jacobian rows (row-major,
    // freeCount() columns) when `jacobian` is not null, each row's points
    // computed for it.
    void evaluate(const double *theta, int begin, int end, double *residuals,
                  double *jacobian) const {
        const std::vector<model::Parameters> par = values(theta);
        const std::size_t p = static_cast<std::size_t>(freeCount());
        std::vector<Complex> dV(3 * p);
        // Residuals alone take the value-only path: the same values.
        std::optional<model::Values> source;
        if (!jacobian && valuesOnly_) source.emplace(kinds_, par);
        const auto at = [&](double u, double v, double wavelength, double bandwidth, Complex *d) {
            if (!source) return visibility(par, u, v, wavelength, bandwidth, d);
            const double scale = milliarcsecond / wavelength;
            return source->visibility(u * scale, v * scale);
        };
        for (int r = begin; r < end; ++r) {
            const Row row = rowAt(r);
            Complex *d = jacobian ? dV.data() : nullptr;
            Complex V[3];
            if (isBaseline(row)) {
                const BaselinePoint &point =
                    row.observable == vis2 ? data_.vis2[row.index] : data_.visAmp[row.index];
                V[0] = at(point.u, point.v, point.wavelength, point.bandwidth, d);
            } else {
                const ClosurePoint &point =
                    row.observable == t3Phi ? data_.t3Phi[row.index] : data_.t3Amp[row.index];
                const double u[3] = {point.u1, point.u2, -(point.u1 + point.u2)};
                const double v[3] = {point.v1, point.v2, -(point.v1 + point.v2)};
                for (int b = 0; b < 3; ++b)
                    V[b] = at(u[b], v[b], point.wavelength, point.bandwidth,
                              d ? d + static_cast<std::size_t>(b) * p : nullptr);
            }
            residualRow(row, V, d, residuals + (r - begin),
                        jacobian ? jacobian + static_cast<std::size_t>(r - begin) * p : nullptr);
        }
    }

    static bool isBaseline(const Row &row) {
        return row.observable == vis2 || row.observable == visAmp;
    }

    // One row's residual from the visibilities V of its baselines (one, or
    // a triangle's three), and with `jrow` its Jacobian row from their
    // derivatives dV (freeCount() per baseline, one after the other).
    void residualRow(const Row &row, const Complex *V, const Complex *dV, double *residual,
                     double *jrow) const {
        const int p = freeCount();
        if (isBaseline(row)) {
            const BaselinePoint &point =
                row.observable == vis2 ? data_.vis2[row.index] : data_.visAmp[row.index];
            const double amplitude2 = std::norm(V[0]);
            if (row.observable == vis2) {
                *residual = (amplitude2 - point.value) / point.error;
                if (jrow)
                    for (int j = 0; j < p; ++j)
                        jrow[j] = 2.0 * (std::conj(V[0]) * dV[j]).real() / point.error;
            } else {
                const double amplitude = std::sqrt(amplitude2);
                *residual = (amplitude - point.value) / point.error;
                if (jrow)
                    for (int j = 0; j < p; ++j)
                        jrow[j] = amplitude > 0
                                      ? (std::conj(V[0]) * dV[j]).real() / (amplitude * point.error)
                                      : 0.0;
            }
            return;
        }
        const ClosurePoint &point =
            row.observable == t3Phi ? data_.t3Phi[row.index] : data_.t3Amp[row.index];
        const Complex product = V[0] * V[1] * V[2];
        // d(ln T3) = sum of dV / V over the three baselines: its imaginary
        // part is the phase's derivative, its real part the relative
        // amplitude's. A zero visibility contributes nothing.
        double norms[3] = {};
        Complex conjugates[3];
        if (jrow)
            for (int b = 0; b < 3; ++b) {
                norms[b] = std::norm(V[b]);
                conjugates[b] = std::conj(V[b]);
            }
        const auto logDerivative = [&](int j) {
            Complex sum = 0.0;
            for (int b = 0; b < 3; ++b)
                if (norms[b] > 0)
                    sum += conjugates[b] * dV[static_cast<std::size_t>(b) * p + j] / norms[b];
            return sum;
        };
        if (row.observable == t3Phi) {
            const double phase = std::arg(product) * degreesPerRadian;
            *residual = wrapDegrees(phase - point.value) / point.error;
            if (jrow)
                for (int j = 0; j < p; ++j)
                    jrow[j] = logDerivative(j).imag() * degreesPerRadian / point.error;
        } else {
            const double amplitude = std::abs(product);
            *residual = (amplitude - point.value) / point.error;
            if (jrow)
                for (int j = 0; j < p; ++j)
                    jrow[j] = amplitude * logDerivative(j).real() / point.error;
        }
    }

    // V at (u, v) in metres, normalised by the total flux, at the
    // wavelength or averaged over the band as the smearing says, and dV
    // with respect to every free parameter when `dV` is given.
    Complex visibility(const std::vector<model::Parameters> &par, double u, double v,
                       double wavelength, double bandwidth, Complex *dV) const {
        if (smearing_ == Smearing::band && bandwidth != 0) {
            const model::TrackPoint at{u, v, 1.0};
            return composite_.averaged(par, &at, 1, wavelength, bandwidth, freeSlot_.data(), dV,
                                       freeCount());
        }
        const double scale = milliarcsecond / wavelength;
        return composite_.visibility(par, u * scale, v * scale, wavelength, freeSlot_.data(), dV,
                                     freeCount());
    }

  private:
    const DataSet &data_;
    const Model &source_;
    std::vector<std::array<int, 2>> free_; // (component, position) of each free parameter
    std::vector<model::Slots> freeSlot_;
    Row rowAt(int r) const {
        if (!implicit_) return rows_[r];
        int o = 0;
        while (r >= firstRow_[o + 1])
            ++o;
        return {static_cast<Observable>(o), r - firstRow_[o]};
    }

    bool implicit_ = true; // no correlated groups: rows_ is not needed
    std::array<int, observableCount + 1> firstRow_{};
    std::vector<Row> rows_;
    std::vector<Block> blocks_;
    std::vector<Eigen::MatrixXd> factors_; // per correlated group
    model::Composite composite_;
    Smearing smearing_;
    std::vector<int> kinds_;
    bool valuesOnly_ = false; // residual-only passes may take model::Values
    std::optional<ProbeTable> probes_;

    void findProbes(const DataSet &data) {
        const std::size_t p = static_cast<std::size_t>(freeCount());
        const std::size_t legs =
            data.vis2.size() + data.visAmp.size() + 3 * (data.t3Phi.size() + data.t3Amp.size());
        if (legs * (1 + p) * sizeof(Complex) > passBudget) return;
        // A pass reads its rows from their list: within the budget the
        // implicit rows are listed, in the same order.
        if (implicit_) {
            rows_.reserve(static_cast<std::size_t>(rowCount()));
            for (int r = 0; r < rowCount(); ++r)
                rows_.push_back(rowAt(r));
            implicit_ = false;
        }
        // Points are shared between observables, and between the triangles
        // of a night; the points of V^2 alone (or |V| alone) are taken as
        // distinct, without looking. Then the table only keeps the pass for
        // the solver's requests at the same point.
        const bool closures = !data.t3Phi.empty() || !data.t3Amp.empty();
        const bool share = closures || (!data.vis2.empty() && !data.visAmp.empty());
        ProbeTable table(data, rows_, smearing_ == Smearing::band, share);
        probes_ = std::move(table);
    }
};

} // namespace mirvo::fit::detail

#endif
