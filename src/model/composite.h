// The visibility of a source made of several analytic components, from
// model_: the sum of the components' values, or that sum normalised by the
// sum of their fluxes, with its derivatives with respect to every
// component's parameters formed from model_'s derivative pairs.
//
// u and v are in cycles per unit of the offsets and sizes (cycles per
// milliarcsecond for the program's files); each component's parameters are
// model_'s: x, y, flux, then up to three shape parameters.
//
// The routine is given, not linked: the application core builds tables with
// it without the library, and tests give it a routine of their own.
#ifndef MIRVO_MODEL_COMPOSITE_H
#define MIRVO_MODEL_COMPOSITE_H

#include <array>
#include <complex>
#include <vector>

namespace mirvo::model {

// model_'s calling convention: kind, parameter count, u, v, the parameters,
// the value (re, im) and one (re, im) derivative pair per parameter.
using Routine = void (*)(const int *kind, const int *npar, const double *u, const double *v,
                         const double *par, double *value, double *derivatives);

inline constexpr int maxParameters = 6; // x, y, flux and up to three shape parameters
using Parameters = std::array<double, maxParameters>;

// Where the derivative with respect to each parameter of a component goes:
// an index into the caller's array of derivatives, or -1 for none wanted.
using Slots = std::array<int, maxParameters>;

class Composite {
  public:
    // model_'s kind number of each component; a number it does not know is
    // the point source, as for model_.
    Composite(std::vector<int> kinds, Routine routine);

    std::size_t size() const { return kinds_.size(); }
    // 3 + the shape parameters of component c's kind.
    int parameterCount(std::size_t c) const { return counts_[c]; }

    // The sum of the components' values at (u, v), not normalised: a
    // simulation's fluxes are the visibility's scale. `par` holds one entry
    // per component.
    std::complex<double> sum(const std::vector<Parameters> &par, double u, double v) const;

    // The sum normalised by the sum of the fluxes. With `derivatives`, also
    // dV / d par[c][k] into derivatives[slots[c][k]] for every slot that is
    // not -1 and k below the kind's parameter count; all `count` entries
    // are set, those of no parameter to 0.
    std::complex<double> visibility(const std::vector<Parameters> &par, double u, double v,
                                    const Slots *slots = nullptr,
                                    std::complex<double> *derivatives = nullptr,
                                    int count = 0) const;

  private:
    std::vector<int> kinds_;
    std::vector<int> counts_;
    Routine routine_;
};

} // namespace mirvo::model

#endif
