#include "fit/search_grid.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace mirvo::fit {
namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double degreesPerRadian = 180.0 / pi;
constexpr double milliarcsecond = pi / (180.0 * 3600.0 * 1000.0); // radians
// A step of the Levenberg-Marquardt loop that lowers chi2 by less than
// this, relatively, ends the fit.
constexpr double relativeTolerance = 1e-10;
// A primary parameter that moved by more than this part of its value (or
// of 0.1 where smaller) from where the primary was expanded is expanded
// again, at most maxExpansions times in all: beyond it the third order of
// the expansion shows in chi2.
constexpr double farStep = 0.05;
constexpr int maxExpansions = 5;

// Into (-180, 180], as the fitting core wraps closure-phase residuals.
double wrapDegrees(double angle) {
    return angle - 360.0 * std::ceil((angle - 180.0) / 360.0);
}

// Solves the n x n system held in the first n columns of `a` (row-major,
// n + 1 columns, the right-hand side last) by Gaussian elimination with
// partial pivoting. False when it is singular.
bool solve(std::vector<double> a, int n, std::vector<double> &x) {
    const int w = n + 1;
    for (int col = 0; col < n; ++col) {
        int pivot = col;
        for (int r = col + 1; r < n; ++r)
            if (std::fabs(a[r * w + col]) > std::fabs(a[pivot * w + col])) pivot = r;
        if (!(std::fabs(a[pivot * w + col]) > 0)) return false;
        for (int k = 0; k < w; ++k)
            std::swap(a[col * w + k], a[pivot * w + k]);
        for (int r = col + 1; r < n; ++r) {
            const double f = a[r * w + col] / a[col * w + col];
            for (int k = col; k < w; ++k)
                a[r * w + k] -= f * a[col * w + k];
        }
    }
    x.assign(n, 0.0);
    for (int r = n - 1; r >= 0; --r) {
        double s = a[r * w + n];
        for (int k = r + 1; k < n; ++k)
            s -= a[r * w + k] * x[k];
        x[r] = s / a[r * w + r];
    }
    return true;
}

} // namespace

GridFitter::GridFitter(const DataSet &data, const Model &primary) : primary_(primary) {
    std::vector<double> at;
    for (std::size_t c = 0; c < primary.components.size(); ++c) {
        const Component &component = primary.components[c];
        for (int k = 0; k < parameterCount(component.kind); ++k) {
            const Parameter &p = component.parameters[k];
            if (!p.free) continue;
            free_.push_back({static_cast<int>(c), k});
            at.push_back(p.value);
            lower_.push_back(p.lower);
            upper_.push_back(p.upper);
            fluxSlope_.push_back(k == 2 ? 1.0 : 0.0);
        }
    }

    // Baselines met again (a closure's sides are the V^2 baselines of the
    // same time and channel) share one entry: their (u, v) in cycles per
    // milliarcsecond agree to 1e-10, a phase of 1e-8 cycles at 100 mas.
    std::map<std::array<long long, 3>, int> known;
    const auto baseline = [&](double u, double v, double wavelength) {
        const double scale = milliarcsecond / wavelength;
        u *= scale, v *= scale;
        const bool mirrored = u < 0 || (u == 0 && v < 0);
        if (mirrored) u = -u, v = -v;
        const std::array<long long, 3> key = {std::llround(u * 1e10), std::llround(v * 1e10),
                                              std::llround(wavelength * 1e16)};
        const auto [at, added] = known.try_emplace(key, static_cast<int>(uv_.size()));
        if (added) {
            uv_.push_back({u, v});
            wavelengths_.push_back(wavelength);
        }
        refs_.push_back({at->second, mirrored});
    };
    const std::array<const std::vector<BaselinePoint> *, 2> baselines = {&data.vis2, &data.visAmp};
    for (int o = 0; o < 2; ++o)
        for (const BaselinePoint &p : *baselines[o]) {
            rows_.push_back(
                {static_cast<Observable>(o), static_cast<int>(refs_.size()), p.value, p.error});
            baseline(p.u, p.v, p.wavelength);
        }
    const std::array<const std::vector<ClosurePoint> *, 2> closures = {&data.t3Phi, &data.t3Amp};
    for (int o = 0; o < 2; ++o)
        for (const ClosurePoint &p : *closures[o]) {
            rows_.push_back(
                {o == 0 ? t3Phi : t3Amp, static_cast<int>(refs_.size()), p.value, p.error});
            baseline(p.u1, p.v1, p.wavelength);
            baseline(p.u2, p.v2, p.wavelength);
            baseline(-(p.u1 + p.u2), -(p.v1 + p.v2), p.wavelength);
        }

    best_ = expand(at);
}

GridFitter::Expansion GridFitter::expand(const std::vector<double> &at) const {
    const int p = freeCount(), pairs = p * (p + 1) / 2;
    Expansion e;
    e.at = at;
    // The primary with parameters j and k moved from `at` by dj and dk.
    const auto moved = [&](int j, double dj, int k, double dk) {
        Model m = primary_;
        for (int i = 0; i < p; ++i)
            m.components[free_[i][0]].parameters[free_[i][1]].value = at[i];
        if (j >= 0) m.components[free_[j][0]].parameters[free_[j][1]].value += dj;
        if (k >= 0) m.components[free_[k][0]].parameters[free_[k][1]].value += dk;
        return m;
    };
    const auto weighted = [&](const Model &model, std::vector<Complex> &out) {
        double flux = 0;
        for (const Component &c : model.components)
            flux += c.parameters[2].value;
        out.resize(uv_.size());
        for (std::size_t b = 0; b < uv_.size(); ++b) {
            const std::array<double, 2> z =
                modelVisibility(model, uv_[b][0] * wavelengths_[b] / milliarcsecond,
                                uv_[b][1] * wavelengths_[b] / milliarcsecond, wavelengths_[b]);
            out[b] = flux * Complex(z[0], z[1]);
        }
        return flux;
    };
    const std::size_t count = uv_.size();
    e.flux = weighted(moved(-1, 0, -1, 0), e.sum);
    e.slope.assign(count * static_cast<std::size_t>(p), 0.0);
    e.curvature.assign(count * static_cast<std::size_t>(pairs), 0.0);
    // Central differences (the model's own derivatives are not exported):
    // a step of 1e-4 of the value leaves errors near 1e-8 of the slopes.
    std::vector<double> h(static_cast<std::size_t>(p));
    for (int j = 0; j < p; ++j)
        h[j] = 1e-4 * std::max(std::fabs(at[j]), 0.1);
    std::vector<Complex> up, down, pp, pm, mp, mm;
    for (int j = 0, pair = 0; j < p; ++j) {
        weighted(moved(j, h[j], -1, 0), up);
        weighted(moved(j, -h[j], -1, 0), down);
        for (std::size_t b = 0; b < count; ++b) {
            e.slope[b * p + j] = (up[b] - down[b]) / (2 * h[j]);
            e.curvature[b * pairs + pair] = (up[b] - 2.0 * e.sum[b] + down[b]) / (h[j] * h[j]);
        }
        ++pair;
        for (int k = j + 1; k < p; ++k, ++pair) {
            weighted(moved(j, h[j], k, h[k]), pp);
            weighted(moved(j, h[j], k, -h[k]), pm);
            weighted(moved(j, -h[j], k, h[k]), mp);
            weighted(moved(j, -h[j], k, -h[k]), mm);
            for (std::size_t b = 0; b < count; ++b)
                e.curvature[b * pairs + pair] = (pp[b] - pm[b] - mp[b] + mm[b]) / (4 * h[j] * h[k]);
        }
    }
    return e;
}

double GridFitter::evaluate(const Expansion &e, const std::vector<Complex> &phasor, const double *q,
                            std::vector<double> *normal) const {
    const int p = freeCount(), n = p + 1, w = n + 1, pairs = p * (p + 1) / 2;
    std::vector<double> delta(static_cast<std::size_t>(p));
    double total = e.flux + q[0];
    for (int j = 0; j < p; ++j) {
        delta[j] = q[1 + j] - e.at[j];
        total += fluxSlope_[j] * delta[j];
    }
    // V and dV/dq of every distinct baseline: q[0] is the companion's flux,
    // the rest the primary's parameters.
    const std::size_t count = uv_.size();
    std::vector<Complex> values(count), slopes(normal ? count * static_cast<std::size_t>(n) : 0);
    std::vector<Complex> gradient(static_cast<std::size_t>(p));
    for (std::size_t b = 0; b < count; ++b) {
        // N = F V of primary and companion; the primary's part to second
        // order in delta, and its gradient to first.
        Complex N = e.sum[b] + q[0] * phasor[b];
        const Complex *s = &e.slope[b * p], *c = &e.curvature[b * pairs];
        for (int j = 0; j < p; ++j)
            gradient[j] = s[j];
        for (int j = 0, pair = 0; j < p; ++j)
            for (int k = j; k < p; ++k, ++pair) {
                gradient[j] += c[pair] * delta[k];
                if (k != j) gradient[k] += c[pair] * delta[j];
            }
        for (int j = 0; j < p; ++j)
            N += (s[j] + 0.5 * (gradient[j] - s[j])) * delta[j];
        const Complex V = N / total;
        values[b] = V;
        if (!normal) continue;
        Complex *dq = &slopes[b * n];
        dq[0] = (phasor[b] - V) / total;
        for (int j = 0; j < p; ++j)
            dq[1 + j] = (gradient[j] - V * fluxSlope_[j]) / total;
    }
    Complex V[3];
    std::vector<Complex> dV(3 * static_cast<std::size_t>(n));
    const auto d = [&](int slot) { return &dV[static_cast<std::size_t>(slot * n)]; };
    const auto at = [&](int ref, int slot) {
        const Ref r = refs_[static_cast<std::size_t>(ref)];
        V[slot] = r.mirrored ? std::conj(values[r.baseline]) : values[r.baseline];
        if (!normal) return;
        const Complex *from = &slopes[static_cast<std::size_t>(r.baseline) * n];
        Complex *to = d(slot);
        for (int j = 0; j < n; ++j)
            to[j] = r.mirrored ? std::conj(from[j]) : from[j];
    };
    if (normal) normal->assign(static_cast<std::size_t>(n * w), 0.0);
    double chi2 = 0;
    std::vector<double> jrow(static_cast<std::size_t>(n));
    for (const Row &row : rows_) {
        double r = 0;
        if (row.observable == vis2 || row.observable == visAmp) {
            at(row.first, 0);
            const double amplitude2 = std::norm(V[0]);
            if (row.observable == vis2) {
                r = (amplitude2 - row.value) / row.error;
                if (normal)
                    for (int j = 0; j < n; ++j)
                        jrow[j] = 2.0 * (std::conj(V[0]) * d(0)[j]).real() / row.error;
            } else {
                const double amplitude = std::sqrt(amplitude2);
                r = (amplitude - row.value) / row.error;
                if (normal)
                    for (int j = 0; j < n; ++j)
                        jrow[j] = amplitude > 0
                                      ? (std::conj(V[0]) * d(0)[j]).real() / (amplitude * row.error)
                                      : 0.0;
            }
        } else {
            for (int b = 0; b < 3; ++b)
                at(row.first + b, b);
            const Complex product = V[0] * V[1] * V[2];
            const auto logDerivative = [&](int j) {
                Complex sum = 0.0;
                for (int b = 0; b < 3; ++b) {
                    const double m = std::norm(V[b]);
                    if (m > 0) sum += std::conj(V[b]) * d(b)[j] / m;
                }
                return sum;
            };
            if (row.observable == t3Phi) {
                r = wrapDegrees(std::arg(product) * degreesPerRadian - row.value) / row.error;
                if (normal)
                    for (int j = 0; j < n; ++j)
                        jrow[j] = logDerivative(j).imag() * degreesPerRadian / row.error;
            } else {
                const double amplitude = std::abs(product);
                r = (amplitude - row.value) / row.error;
                if (normal)
                    for (int j = 0; j < n; ++j)
                        jrow[j] = amplitude * logDerivative(j).real() / row.error;
            }
        }
        chi2 += r * r;
        if (!normal) continue;
        double *a = normal->data();
        for (int i = 0; i < n; ++i) {
            for (int k = i; k < n; ++k)
                a[i * w + k] += jrow[i] * jrow[k];
            a[i * w + n] -= jrow[i] * r;
        }
    }
    if (normal)
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < i; ++k)
                (*normal)[i * w + k] = (*normal)[k * w + i];
    return chi2;
}

double GridFitter::descend(const Expansion &e, const std::vector<Complex> &phasor,
                           std::vector<double> &q, const std::vector<double> &lo,
                           const std::vector<double> &hi, int maxIterations,
                           std::vector<double> &normal) const {
    const int n = static_cast<int>(q.size()), w = n + 1;
    std::vector<double> damped, step, trial(q.size());
    double chi2 = evaluate(e, phasor, q.data(), &normal);
    if (!std::isfinite(chi2)) return chi2;
    double lambda = 1e-3;
    std::vector<bool> held(q.size());
    for (int iteration = 0; iteration < maxIterations; ++iteration) {
        // A parameter on a bound that the gradient pushes beyond stays there,
        // and so does one that chi2 does not depend on here (a disk's
        // diameter at 0).
        for (int i = 0; i < n; ++i)
            held[i] = (q[i] <= lo[i] && normal[i * w + n] < 0) ||
                      (q[i] >= hi[i] && normal[i * w + n] > 0) || !(normal[i * w + i] > 0);
        // Damping in proportion to each parameter's own curvature, with a
        // floor so that a nearly flat direction is damped too.
        double largest = 0;
        for (int i = 0; i < n; ++i)
            largest = std::max(largest, normal[i * w + i]);
        bool improved = false;
        while (lambda < 1e12) {
            damped = normal;
            for (int i = 0; i < n; ++i) {
                damped[i * w + i] += lambda * std::max(normal[i * w + i], 1e-9 * largest);
                if (!held[i]) continue;
                for (int k = 0; k < w; ++k)
                    damped[i * w + k] = k == i ? 1.0 : 0.0;
                for (int k = 0; k < n; ++k)
                    if (k != i) damped[k * w + i] = 0.0;
            }
            if (!solve(damped, n, step)) break;
            for (int i = 0; i < n; ++i)
                trial[i] = std::clamp(q[i] + step[i], lo[i], hi[i]);
            const double next = evaluate(e, phasor, trial.data(), nullptr);
            if (next < chi2) {
                improved = chi2 - next > relativeTolerance * chi2;
                q = trial;
                chi2 = evaluate(e, phasor, q.data(), &normal);
                lambda = std::max(lambda / 10, 1e-9);
                break;
            }
            lambda *= 10;
        }
        if (!improved) break;
    }
    return chi2;
}

GridCell GridFitter::fit(double x, double y, double flux, double upper, int maxIterations) const {
    GridCell cell;
    const int p = freeCount(), n = p + 1, w = n + 1;
    std::vector<Complex> phasor(uv_.size());
    for (std::size_t b = 0; b < uv_.size(); ++b)
        phasor[b] = std::polar(1.0, -2.0 * pi * (uv_[b][0] * x + uv_[b][1] * y));
    std::vector<double> q(static_cast<std::size_t>(n)), lo(q.size()), hi(q.size());
    q[0] = std::clamp(flux, 0.0, upper), lo[0] = 0, hi[0] = upper;
    for (int j = 0; j < p; ++j)
        q[1 + j] = best_.at[j], lo[1 + j] = lower_[j], hi[1 + j] = upper_[j];

    // Where the primary's parameters moved far from where its visibilities
    // were expanded, they are expanded again there and the fit goes on.
    std::vector<double> normal;
    Expansion again;
    const Expansion *e = &best_;
    double chi2 = 0;
    for (int expansion = 0; expansion < maxExpansions; ++expansion) {
        chi2 = descend(*e, phasor, q, lo, hi, maxIterations, normal);
        if (!std::isfinite(chi2)) return cell;
        bool far = false;
        for (int j = 0; j < p; ++j)
            far = far ||
                  std::fabs(q[1 + j] - e->at[j]) > farStep * std::max(std::fabs(e->at[j]), 0.1);
        if (!far) break;
        again = expand(std::vector<double>(q.begin() + 1, q.end()));
        e = &again;
    }
    cell.fitted = true;
    cell.chi2 = chi2;
    cell.flux = q[0];
    // The flux's error from the covariance (J^T J)^-1, as the fitting core
    // gives it.
    std::vector<double> unit = normal, column;
    for (int i = 0; i < n; ++i)
        unit[i * w + n] = i == 0 ? 1.0 : 0.0;
    cell.fluxError = solve(unit, n, column) && column[0] > 0 ? std::sqrt(column[0]) : std::nan("");
    return cell;
}

} // namespace mirvo::fit
