// The fits of the companion search's map: at every held position of a
// point companion, its flux and the primary's free parameters.
//
// The primary's visibilities do not depend on the companion's position, so
// they are evaluated once, with their first and second derivatives, at the
// primary's best fit alone, and each position's fit moves the primary's
// parameters along them (to second order: a faint companion moves them
// little, and second order holds where the first derivative vanishes, as
// that of a disk's diameter near 0 does).
// The companion's term is one phasor per baseline, exact, and the residuals
// are those of the fitting core (V^2, |V|, wrapped closure phases, closure
// amplitudes, each over its error). A position's fit is then a few
// Levenberg-Marquardt steps over a handful of parameters, with no model
// evaluation inside; the map's minima are refined by the fitting core.
//
// Units: positions in milliarcseconds, fluxes as in the model.
#ifndef MIRVO_FIT_SEARCH_GRID_H
#define MIRVO_FIT_SEARCH_GRID_H

#include "fit/fit.h"

#include <array>
#include <complex>
#include <vector>

namespace mirvo::fit {

struct GridCell {
    bool fitted = false; // false: no finite residuals from the start
    double chi2 = 0;
    double flux = 0, fluxError = 0; // the companion's
};

class GridFitter {
  public:
    // `primary` holds the best values of its free parameters; their bounds
    // bound the fits too.
    GridFitter(const DataSet &data, const Model &primary);

    // The companion at (x, y), its flux started at `flux` and held within
    // [0, upper].
    GridCell fit(double x, double y, double flux, double upper, int maxIterations) const;

  private:
    using Complex = std::complex<double>;
    int freeCount() const { return static_cast<int>(free_.size()); }

    struct Row {
        Observable observable;
        int first; // into refs_: its one (V^2, |V|) or three (closures) baselines
        double value, error;
    };

    // The primary's flux-weighted visibility F V at every distinct
    // baseline, its derivatives and second derivatives (j <= k) by its free
    // parameters, baseline-major, all at the parameters `at`.
    struct Expansion {
        std::vector<double> at;
        double flux = 0;
        std::vector<Complex> sum, slope, curvature;
    };

    Expansion expand(const std::vector<double> &at) const;

    // chi2 at q = (the companion's flux, the primary's free parameters),
    // and the normal equations of its Jacobian when `normal` is given:
    // (J^T J | -J^T r), n x (n + 1).
    double evaluate(const Expansion &e, const std::vector<Complex> &phasor, const double *q,
                    std::vector<double> *normal) const;

    // Levenberg-Marquardt steps from q within [lo, hi]; chi2 at the end and
    // the normal equations there.
    double descend(const Expansion &e, const std::vector<Complex> &phasor, std::vector<double> &q,
                   const std::vector<double> &lo, const std::vector<double> &hi, int maxIterations,
                   std::vector<double> &normal) const;

    Model primary_;
    std::vector<std::array<int, 2>> free_; // (component, position) of its free parameters
    std::vector<double> lower_, upper_;
    std::vector<double> fluxSlope_; // d(total flux) / d(each free parameter)
    std::vector<double> wavelengths_;

    // A row's baseline: one of the distinct baselines, or its mirror image
    // (-u, -v), whose visibility is the conjugate.
    struct Ref {
        int baseline;
        bool mirrored;
    };

    std::vector<std::array<double, 2>> uv_; // distinct baselines, cycles per milliarcsecond
    std::vector<Ref> refs_;
    std::vector<Row> rows_;
    Expansion best_; // at the primary's best fit alone
};

} // namespace mirvo::fit

#endif
