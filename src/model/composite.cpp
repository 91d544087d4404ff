#include "model/composite.h"

#include "model/kinds.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <utility>

namespace mirvo::model {
namespace {

using Complex = std::complex<double>;

constexpr double pi = 3.14159265358979323846;
constexpr double twoPi = 2.0 * pi;
constexpr double milliarcsecond = pi / (180.0 * 3600.0 * 1000.0); // radians

// The pairs of the offsets are i 2 pi u R (minus the derivative of the
// returned value R); those of the flux and the shape are derivatives of
// R exp(2 i psi), brought back by exp(-2 i psi).
Complex unwound(const double *pairs, int k, const Complex &back) {
    const Complex pair(pairs[2 * k], pairs[2 * k + 1]);
    return k < 2 ? -pair : pair * back;
}

// Most components sit at the phase centre, where the factor is 1 and its
// sine and cosine are not worth their time: (1, -2 psi) is what they would
// give there, the sign of the zero included.
Complex backFactor(double psi) {
    return psi == 0.0 ? Complex(1.0, -2.0 * psi) : std::polar(1.0, -2.0 * psi);
}

Nodes legendre(int n) {
    Nodes nodes;
    if (n == 1) return {{0.0}, {1.0}};
    nodes.at.resize(n);
    nodes.weight.resize(n);
    for (int i = 0; i < (n + 1) / 2; ++i) {
        // Newton's method on P_n from Tricomi's estimate of the root.
        double x = std::cos(pi * (i + 0.75) / (n + 0.5));
        double derivative = 1.0;
        for (int iteration = 0; iteration < 100; ++iteration) {
            double p0 = 1.0, p1 = x;
            for (int k = 2; k <= n; ++k) {
                const double p2 = ((2.0 * k - 1.0) * x * p1 - (k - 1.0) * p0) / k;
                p0 = p1;
                p1 = p2;
            }
            derivative = n * (x * p1 - p0) / (x * x - 1.0);
            const double step = p1 / derivative;
            x -= step;
            if (std::fabs(step) < 1e-16) break;
        }
        // On [-1/2, 1/2], weights halved again so that they sum to 1.
        const double w = 1.0 / ((1.0 - x * x) * derivative * derivative);
        nodes.at[i] = -0.5 * x;
        nodes.at[n - 1 - i] = 0.5 * x;
        nodes.weight[i] = nodes.weight[n - 1 - i] = w;
    }
    return nodes;
}

// Zeroed room for the derivatives of the total flux, one per thread, so
// that a point's evaluation allocates nothing.
double *fluxSlopes(int count) {
    thread_local std::vector<double> slopes;
    slopes.assign(static_cast<std::size_t>(count), 0.0);
    return slopes.data();
}

} // namespace

const Nodes &gaussNodes(int count) {
    static std::array<std::once_flag, maxNodes + 1> once;
    static std::array<std::unique_ptr<Nodes>, maxNodes + 1> table;
    count = std::clamp(count, 1, maxNodes);
    std::call_once(once[count],
                   [count] { table[count] = std::make_unique<Nodes>(legendre(count)); });
    return *table[count];
}

int nodesFor(double phaseRange) {
    // Gauss-Legendre integrates exp(i phi) over a range of phi to 1e-5
    // once the nodes outnumber the range's quarter-turns by a few (measured:
    // 3 nodes for 1 radian, 5 for 4, 14 for 30, 61 for 200, 217 for 800).
    if (!(phaseRange > 0.0)) return 1;
    const double n = 0.26 * phaseRange + 1.6 * std::cbrt(phaseRange) + 1.0;
    return static_cast<int>(std::min<double>(maxNodes, std::ceil(n)));
}

Composite::Composite(std::vector<int> kinds, Routine routine, std::vector<Laws> laws)
    : kinds_(std::move(kinds)), routine_(routine), laws_(std::move(laws)) {
    for (int code : kinds_) {
        const ComponentKind *kind = findComponentKind(code);
        counts_.push_back(3 + (kind ? kind->shapeCount : 0));
        std::array<bool, 3> sizes{};
        for (int k = 0; kind && k < kind->shapeCount; ++k) {
            const std::string_view key = kind->shapeKeys[k];
            sizes[k] = !(key == "pa" || key == "ratio" || key == "linear" || key == "quadratic");
        }
        sizes_.push_back(sizes);
    }
    laws_.resize(kinds_.size());
    for (const Laws &l : laws_)
        for (const Law &law : l)
            chromatic_ = chromatic_ || law.any();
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

void Composite::accumulate(const std::vector<Parameters> &par, double u, double v,
                           double wavelength, double weight, Complex &s, double &f,
                           const Slots *slots, Complex *dS, double *dF) const {
    const double micrometres = wavelength * 1e6;
    double value[2];
    double pairs[2 * maxParameters];
    for (std::size_t c = 0; c < kinds_.size(); ++c) {
        const int npar = counts_[c];
        const Laws &laws = laws_[c];
        double effective[maxParameters];
        std::copy_n(par[c].begin(), maxParameters, effective);
        std::array<double, lawPositions> factor;
        std::array<std::array<double, lawTerms>, lawPositions> slope{};
        for (int k = 2; k < npar; ++k) {
            const Law &law = laws[k - 2];
            factor[k - 2] = 1.0;
            if (!law.any()) continue;
            factor[k - 2] = lawFactor(law, par[c].data() + lawSlot(k, 0), micrometres,
                                      dS ? slope[k - 2].data() : nullptr);
            effective[k] *= factor[k - 2];
        }
        routine_(&kinds_[c], &npar, &u, &v, effective, value, pairs);
        s += weight * Complex(value[0], value[1]);
        f += weight * effective[2];
        if (!dS) continue;
        const Complex back = backFactor(twoPi * (u * effective[0] + v * effective[1]));
        for (int k = 0; k < npar; ++k) {
            const Complex d = weight * unwound(pairs, k, back);
            const int slot = slots[c][k];
            const double scale = k < 2 ? 1.0 : factor[k - 2];
            if (slot >= 0) {
                dS[slot] += d * scale;
                if (k == 2) dF[slot] += weight * scale;
            }
            if (k < 2 || !laws[k - 2].any()) continue;
            for (int t = 0; t < lawTerms; ++t) {
                const int termSlot = slots[c][lawSlot(k, t)];
                if (termSlot < 0 || !laws[k - 2].has(t)) continue;
                const double chain = par[c][k] * slope[k - 2][t];
                dS[termSlot] += d * chain;
                if (k == 2) dF[termSlot] += weight * chain;
            }
        }
    }
}

Complex Composite::visibility(const std::vector<Parameters> &par, double u, double v,
                              double wavelength, const Slots *slots, Complex *derivatives,
                              int count) const {
    if (derivatives) std::fill(derivatives, derivatives + count, Complex(0.0));
    if (chromatic_) {
        Complex s = 0.0;
        double f = 0.0;
        double *dF = fluxSlopes(derivatives ? count : 0);
        accumulate(par, u, v, wavelength, 1.0, s, f, slots, derivatives, dF);
        const Complex V = s / f;
        if (derivatives)
            for (int j = 0; j < count; ++j)
                derivatives[j] = derivatives[j] / f - V * dF[j] / f;
        return V;
    }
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
        const Complex back = backFactor(twoPi * (u * par[c][0] + v * par[c][1]));
        for (int k = 0; k < npar; ++k) {
            const int slot = slots[c][k];
            if (slot >= 0) derivatives[slot] = unwound(pairs, k, back);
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

double Composite::extent(const std::vector<Parameters> &par) const {
    double largest = 0.0;
    for (std::size_t c = 0; c < kinds_.size(); ++c) {
        const double offset = std::sqrt(par[c][0] * par[c][0] + par[c][1] * par[c][1]);
        double reach = offset;
        for (int k = 0; k < 3; ++k) {
            if (!sizes_[c][k]) continue;
            // A size that grows with wavelength is largest at the band's
            // long end; the margin covers a factor of 2 there.
            const double size = std::fabs(par[c][3 + k]) * (laws_[c][1 + k].any() ? 2.0 : 1.0);
            reach = std::max(reach, offset + size);
        }
        largest = std::max(largest, reach);
    }
    return largest;
}

Complex Composite::averaged(const std::vector<Parameters> &par, const TrackPoint *track,
                            std::size_t points, double wavelength, double bandwidth,
                            const Slots *slots, Complex *derivatives, int count) const {
    if (derivatives) std::fill(derivatives, derivatives + count, Complex(0.0));
    bandwidth = std::fabs(bandwidth);
    // The phase of the farthest structure spans 2 pi extent |uv| / lambda
    // times the band's relative width; a line narrower than the band adds
    // its own detail.
    double longest = 0.0;
    for (std::size_t t = 0; t < points; ++t)
        longest = std::max(longest, track[t].u * track[t].u + track[t].v * track[t].v);
    longest = std::sqrt(longest);
    const double shortestWavelength = wavelength - 0.5 * bandwidth;
    double range = twoPi * extent(par) * longest * milliarcsecond / shortestWavelength *
                   (bandwidth / shortestWavelength);
    for (std::size_t c = 0; c < laws_.size(); ++c)
        for (int k = 0; k < lawPositions; ++k)
            if (laws_[c][k].line) {
                const double fwhm = std::fabs(par[c][lawSlot(2 + k, lawLineFwhm)]) * 1e-6;
                if (fwhm > 0) range += twoPi * bandwidth / fwhm;
            }
    const Nodes &band = gaussNodes(bandwidth > 0 ? nodesFor(range) : 1);

    Complex s = 0.0;
    double f = 0.0;
    double *dF = fluxSlopes(derivatives ? count : 0);
    for (std::size_t t = 0; t < points; ++t)
        for (std::size_t b = 0; b < band.at.size(); ++b) {
            const double lambda = wavelength + bandwidth * band.at[b];
            const double scale = milliarcsecond / lambda;
            accumulate(par, track[t].u * scale, track[t].v * scale, lambda,
                       track[t].weight * band.weight[b], s, f, slots, derivatives, dF);
        }
    const Complex V = s / f;
    if (derivatives)
        for (int j = 0; j < count; ++j)
            derivatives[j] = derivatives[j] / f - V * dF[j] / f;
    return V;
}

Complex Composite::scaled(const std::vector<Parameters> &par, const TrackPoint *track,
                          std::size_t points, double wavelength, double bandwidth) const {
    double flux = 0.0;
    for (const Parameters &p : par)
        flux += p[2];
    return averaged(par, track, points, wavelength, bandwidth) * flux;
}

} // namespace mirvo::model
