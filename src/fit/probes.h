// The points at which one evaluation of a fit computes the model: each
// distinct (u, v, wavelength, bandwidth) of the data once, however many
// residuals read it. The closure triangles' first two baselines are
// mostly the V^2 and |V| baselines of the same channel and time, and a
// triangle's legs are shared with the other triangles of the same
// stations; the third baseline is also read as the conjugate of a point at
// (u1 + u2, v1 + v2) where one is there, as V(-u, -v) = conj V(u, v) for
// the real brightness of every component.
//
// Points are the same only when their doubles are, bit for bit, so that a
// residual read from the table is the residual computed on its own.
#ifndef MIRVO_FIT_PROBES_H
#define MIRVO_FIT_PROBES_H

#include "fit/fit.h"

#include <complex>
#include <cstddef>
#include <vector>

namespace mirvo::fit {

// One residual: which observable, which point of it.
struct Row {
    Observable observable;
    int index;
};

// A point where the model is evaluated: u and v in metres (as the data
// give them), the wavelength and the channel's bandwidth in metres.
struct Probe {
    double u = 0, v = 0;
    double wavelength = 0;
    double bandwidth = 0; // 0 when no band is averaged over
};

// A baseline of a residual: the probe whose value it reads, conjugated or
// not.
struct Leg {
    int probe = 0;
    bool conjugate = false;
};

// V(-u, -v) from V(u, v): the imaginary part negated, bit for bit, but a
// zero one kept as it is, as the model gives +0 at both points for a
// centred symmetric source. (In derivatives a zero's sign may differ from
// the model's at -u, -v; a zero's sign changes no sum it enters.)
inline std::complex<double> mirrored(std::complex<double> z) {
    return {z.real(), z.imag() == 0 ? z.imag() : -z.imag()};
}

class ProbeTable {
  public:
    // The probes of `rows` of `data`, which the table refers to (they
    // outlive it). With `band` the bandwidth tells points apart (the band
    // is averaged over); without, only u, v and the wavelength do. Without
    // `share` the rows are baselines only, known to be distinct: row i
    // reads probe i, and the table holds nothing of its own.
    ProbeTable(const DataSet &data, const std::vector<Row> &rows, bool band, bool share = true);

    std::size_t size() const { return identity_ ? rows_->size() : probes_.size(); }
    Probe probe(std::size_t i) const {
        if (!identity_) return probes_[i];
        const Row &row = (*rows_)[i];
        const BaselinePoint &point =
            row.observable == vis2 ? data_->vis2[row.index] : data_->visAmp[row.index];
        return {point.u, point.v, point.wavelength, band_ ? point.bandwidth : 0.0};
    }
    // Leg b of row r: one for a baseline, three for a triangle (in the
    // order u1, u2, -(u1 + u2)).
    Leg leg(std::size_t r, int b) const {
        return identity_ ? Leg{static_cast<int>(r), false} : legs_[3 * r + b];
    }
    // Baselines of all the rows: the evaluations the rows would make on
    // their own.
    std::size_t legCount() const { return legCount_; }

  private:
    const DataSet *data_;
    const std::vector<Row> *rows_;
    bool band_;
    bool identity_;
    std::vector<Probe> probes_;
    std::vector<Leg> legs_; // three per row; a baseline row uses the first
    std::size_t legCount_ = 0;
};

// residuals() computed as a solve computes them: one pass over the
// distinct points of the data, the rows read from it. `fromPass` tells
// whether they were (otherwise, past the size a pass may take, each row
// computes its own, as residuals() does). The same doubles as residuals().
std::vector<double> residualsFromProbes(const DataSet &data, const Model &model,
                                        std::vector<double> *jacobian, Smearing smearing,
                                        bool &fromPass);

} // namespace mirvo::fit

#endif
