// The visibility of several analytic components without derivatives: the
// values model_ returns, bit for bit, computed without its derivative pairs
// and, for a component at the phase centre, without its phase factor. For
// the callers that want values only (the Python package's visibility(),
// simulations, the fit's residual-only passes); Composite (composite.h)
// gives the derivatives.
//
// Units as for Composite: u and v in cycles per unit of the offsets and
// sizes; each component's parameters model_'s x, y, flux, then up to three
// shape parameters.
#ifndef MIRVO_MODEL_VALUES_H
#define MIRVO_MODEL_VALUES_H

#include "model/composite.h"

#include <complex>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace mirvo::model {

// model_'s value (re, im) of one component of kind `kind` (a number model_
// does not know is the point source, as for model_).
std::complex<double> componentValue(int kind, double u, double v, const Parameters &par);

class Values {
  public:
    Values(std::vector<int> kinds, std::vector<Parameters> par);

    std::size_t size() const { return kinds_.size(); }

    // The sum of the components' values, not normalised: equal to
    // Composite::sum.
    std::complex<double> sum(double u, double v) const;

    // The sum normalised by the sum of the fluxes: equal to
    // Composite::visibility without derivatives.
    std::complex<double> visibility(double u, double v) const;

    // sum() and visibility() at n points (u[i], v[i]), into total[i] and
    // value[i]: the same doubles, computed a block of points at a time,
    // component after component.
    void sums(const double *u, const double *v, std::size_t n, std::complex<double> *total) const;
    void visibilities(const double *u, const double *v, std::size_t n,
                      std::complex<double> *value) const;
    // visibilities() at the frequencies u[i] / wavelength[i] * scale and
    // v[i] / wavelength[i] * scale, formed in that order.
    void visibilities(const double *u, const double *v, const double *wavelength, double scale,
                      std::size_t n, std::complex<double> *value) const;

  private:
    void accumulate(const double *u, const double *v, const double *wavelength, double scale,
                    std::size_t n, std::complex<double> *out, bool divide) const;

    std::vector<int> kinds_;
    std::vector<Parameters> par_;
    double flux_ = 0.0;
};

// Whether lowest <= x[i] <= highest for every i (NaN is not).
bool allWithin(const double *x, std::size_t n, double lowest, double highest);

// The instruction sets the value loops are compiled for that this
// processor has, the widest first (the one they run on unless told
// otherwise): "avx512", "avx2", "baseline". All give the same doubles.
std::vector<std::string> availableInstructionSets();
// For tests and benchmarks: the loops of instruction set `name` for the
// calls that follow, in every thread; false, and nothing changed, if this
// processor does not have it.
bool useInstructionSet(const std::string &name);

// work(first, last) over [0, count) in contiguous parts on up to `threads`
// threads (0: one per hardware thread, at most 8), each part at least
// `minimumPart` long: on the caller's thread and workers kept between
// calls (or the current pool's, inside a job that set one up). For work
// whose points are independent, so that the results do not depend on the
// number of threads.
void forEachPart(std::size_t count, int threads, std::size_t minimumPart,
                 const std::function<void(std::size_t, std::size_t)> &work);

} // namespace mirvo::model

#endif
