#include "model/composite.h"

#include "model/kinds.h"

#include <algorithm>
#include <utility>

namespace mirvo::model {
namespace {

using Complex = std::complex<double>;

constexpr double twoPi = 2.0 * 3.14159265358979323846;

} // namespace

Composite::Composite(std::vector<int> kinds, Routine routine)
    : kinds_(std::move(kinds)), routine_(routine) {
    for (int code : kinds_) {
        const ComponentKind *kind = findComponentKind(code);
        counts_.push_back(3 + (kind ? kind->shapeCount : 0));
    }
}

Complex Composite::sum(const std::vector<Parameters> &par, double u, double v) const {
    Complex total = 0.0;
    double value[2];
    double pairs[2 * maxParameters]; // written by the routine, not wanted here
    for (std::size_t c = 0; c < kinds_.size(); ++c) {
        routine_(&kinds_[c], &counts_[c], &u, &v, par[c].data(), value, pairs);
        total += Complex(value[0], value[1]);
    }
    return total;
}

Complex Composite::visibility(const std::vector<Parameters> &par, double u, double v,
                              const Slots *slots, Complex *derivatives, int count) const {
    if (derivatives) std::fill(derivatives, derivatives + count, Complex(0.0));
    Complex total = 0.0;
    double flux = 0.0;
    double value[2];
    double pairs[2 * maxParameters];
    for (std::size_t c = 0; c < kinds_.size(); ++c) {
        const int npar = counts_[c];
        routine_(&kinds_[c], &npar, &u, &v, par[c].data(), value, pairs);
        total += Complex(value[0], value[1]);
        flux += par[c][2];
        if (!derivatives) continue;
        // The pairs of the offsets are i 2 pi u R (minus the derivative of
        // the returned value R); those of the flux and the shape are
        // derivatives of R exp(2 i psi), brought back by exp(-2 i psi).
        const double psi = twoPi * (u * par[c][0] + v * par[c][1]);
        // Most components sit at the phase centre, where the factor is 1
        // and its sine and cosine are not worth their time: (1, -2 psi) is
        // what they would give there, the sign of the zero included.
        const Complex back = psi == 0.0 ? Complex(1.0, -2.0 * psi) : std::polar(1.0, -2.0 * psi);
        for (int k = 0; k < npar; ++k) {
            const int slot = slots[c][k];
            if (slot < 0) continue;
            const Complex pair(pairs[2 * k], pairs[2 * k + 1]);
            derivatives[slot] = k < 2 ? -pair : pair * back;
        }
    }
    const Complex V = total / flux;
    if (derivatives) {
        for (int j = 0; j < count; ++j)
            derivatives[j] /= flux;
        // Every flux also scales the normalisation.
        for (std::size_t c = 0; c < kinds_.size(); ++c)
            if (slots[c][2] >= 0) derivatives[slots[c][2]] -= V / flux;
    }
    return V;
}

} // namespace mirvo::model
