// The visibility of a source made of several analytic components, from
// model_: the sum of the components' values, or that sum normalised by the
// sum of their fluxes, with its derivatives with respect to every
// component's parameters formed from model_'s derivative pairs; at one
// wavelength, or averaged over a channel's band and an exposure's track.
//
// u and v are in cycles per unit of the offsets and sizes (cycles per
// milliarcsecond for the program's files) at one wavelength, in metres for
// the averages; each component's parameters are model_'s (x, y, flux, then
// up to three shape parameters) followed by the terms of the chromatic laws
// of the flux and of each shape parameter (chromatic.h).
//
// The routine is given, not linked: the application core builds tables with
// it without the library, and tests give it a routine of their own.
#ifndef MIRVO_MODEL_COMPOSITE_H
#define MIRVO_MODEL_COMPOSITE_H

#include "model/chromatic.h"

#include <array>
#include <complex>
#include <vector>

namespace mirvo::model {

// model_'s calling convention: kind, parameter count, u, v, the parameters,
// the value (re, im) and one (re, im) derivative pair per parameter.
using Routine = void (*)(const int *kind, const int *npar, const double *u, const double *v,
                         const double *par, double *value, double *derivatives);

using Parameters = std::array<double, allParameters>;

// Where the derivative with respect to each parameter of a component goes:
// an index into the caller's array of derivatives, or -1 for none wanted.
using Slots = std::array<int, allParameters>;

// A point of an exposure's track in the (u, v) plane, metres, with its
// share of the exposure; the shares of a track sum to 1.
struct TrackPoint {
    double u = 0, v = 0;
    double weight = 1;
};

// Gauss-Legendre nodes on [-1/2, 1/2] with weights summing to 1.
struct Nodes {
    std::vector<double> at, weight;
};
const Nodes &gaussNodes(int count);

// The nodes an average needs over an interval along which the phase of the
// integrand spans `phaseRange` radians, to 1e-5 of its largest value: at least one,
// at most maxNodes.
inline constexpr int maxNodes = 512;
int nodesFor(double phaseRange);

class Composite {
  public:
    // model_'s kind number of each component; a number it does not know is
    // the point source, as for model_. `laws` holds one entry per component,
    // or none: nothing changes with wavelength.
    Composite(std::vector<int> kinds, Routine routine, std::vector<Laws> laws = {});

    std::size_t size() const { return kinds_.size(); }
    // 3 + the shape parameters of component c's kind.
    int parameterCount(std::size_t c) const { return counts_[c]; }
    bool chromatic() const { return chromatic_; }

    // The sum of the components' values at (u, v), not normalised: a
    // simulation's fluxes are the visibility's scale. `par` holds one entry
    // per component. The laws are not applied.
    std::complex<double> sum(const std::vector<Parameters> &par, double u, double v) const;

    // The sum normalised by the sum of the fluxes, at `wavelength` (metres)
    // for the laws. With `derivatives`, also dV / d par[c][k] into
    // derivatives[slots[c][k]] for every slot that is not -1 and k among the
    // component's parameters; all `count` entries are set, those of no
    // parameter to 0.
    std::complex<double> visibility(const std::vector<Parameters> &par, double u, double v,
                                    double wavelength = 0, const Slots *slots = nullptr,
                                    std::complex<double> *derivatives = nullptr,
                                    int count = 0) const;

    // The channel's visibility as an instrument records it: the integral of
    // the sum over the band [wavelength - bandwidth / 2, wavelength +
    // bandwidth / 2] (top-hat, metres) and over the track (u, v in metres),
    // divided by the integral of the total flux, so that a chromatic
    // source weighs its own spectrum. A bandwidth of 0 takes the centre
    // only. Derivatives as for visibility().
    std::complex<double> averaged(const std::vector<Parameters> &par, const TrackPoint *track,
                                  std::size_t points, double wavelength, double bandwidth,
                                  const Slots *slots = nullptr,
                                  std::complex<double> *derivatives = nullptr, int count = 0) const;

    // What a simulation stores: the normalised visibility (one wavelength,
    // or averaged) times the sum of the fluxes at their reference
    // wavelengths, so that an achromatic source keeps its fluxes as the
    // scale. Without laws and smearing, sum() is that value.
    std::complex<double> scaled(const std::vector<Parameters> &par, const TrackPoint *track,
                                std::size_t points, double wavelength, double bandwidth) const;

    // The largest distance (milliarcseconds) from the phase centre at which
    // the source has structure: offsets, a binary's separation, sizes. Sets
    // how finely a band or a track must be sampled.
    double extent(const std::vector<Parameters> &par) const;

  private:
    // The sum S and total flux F at (u, v) in cycles per milliarcsecond and
    // wavelength in metres, each times `weight`, added to `s` and `f`; with
    // `dS` their derivatives added too (dF real).
    void accumulate(const std::vector<Parameters> &par, double u, double v, double wavelength,
                    double weight, std::complex<double> &s, double &f, const Slots *slots,
                    std::complex<double> *dS, double *dF) const;

    std::vector<int> kinds_;
    std::vector<int> counts_;
    std::vector<std::array<bool, 3>> sizes_; // which shape parameters are sizes
    Routine routine_;
    std::vector<Laws> laws_;
    bool chromatic_ = false;
};

} // namespace mirvo::model

#endif
