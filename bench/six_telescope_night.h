// The benchmarks' six-telescope night: 15 baselines and 20 triangles at 6
// hour angles in 8 channels (2.0 to 2.35 um), 720 V^2 and 960 closure
// phases of a model, with seeded Gaussian noise of the given errors.
#ifndef MIRVO_BENCH_SIX_TELESCOPE_NIGHT_H
#define MIRVO_BENCH_SIX_TELESCOPE_NIGHT_H

#include "fit/fit.h"

#include <array>
#include <cmath>
#include <complex>
#include <random>

namespace mirvo::bench {

inline constexpr double pi = 3.14159265358979323846;

// Sets the value alone and leaves the other fields at their defaults; freeAt builds on it.
inline fit::Parameter fixedAt(double value) {
    fit::Parameter p;
    p.value = value;
    return p;
}

inline fit::Parameter freeAt(double value, double lower, double upper) {
    fit::Parameter p = fixedAt(value);
    p.free = true;
    p.lower = lower;
    p.upper = upper;
    return p;
}

// The generator is seeded afresh on each call, so equal arguments give equal data. The noise is
// drawn in loop order, V^2 before phases within a channel, so reordering the loops changes the
// data set. `vis2Error` is in units of V^2, `phaseError` in degrees.
inline fit::DataSet sixTelescopeNight(const fit::Model &truth, double vis2Error,
                                      double phaseError) {
    // East and north of six stations, metres.
    constexpr double stations[6][2] = {{0.0, 0.0},    {82.0, 52.1},    {-81.1, 17.3},
                                       {50.0, -48.5}, {-115.9, -75.6}, {163.9, 18.3}};
    std::mt19937 random(1);
    std::normal_distribution<double> gauss(0.0, 1.0);
    fit::DataSet data;
    const auto at = [&](double u, double v, double w) {
        const auto z = fit::modelVisibility(truth, u, v, w);
        return std::complex<double>(z[0], z[1]);
    };
    // Six angles 15 degrees apart and symmetric about zero, from -37.5 to 37.5.
    for (int h = 0; h < 6; ++h) {
        // Earth rotation turns the baselines' projection.
        const double angle = (h - 2.5) * 15.0 * pi / 180.0, c = std::cos(angle),
                     s = std::sin(angle);
        // The baseline from station a to b in metres, rotated by the angle and its second
        // coordinate shortened by 0.7. This is linear in the station positions, so uv(a, b) +
        // uv(b, d) equals uv(a, d) up to rounding.
        const auto uv = [&](int a, int b) {
            const double e = stations[b][0] - stations[a][0], n = stations[b][1] - stations[a][1];
            return std::array<double, 2>{c * e - s * n, 0.7 * (s * e + c * n)};
        };
        for (int channel = 0; channel < 8; ++channel) {
            const double w = (2.0 + 0.05 * channel) * 1e-6;
            for (int a = 0; a < 6; ++a)
                for (int b = a + 1; b < 6; ++b) {
                    const auto [u, v] = uv(a, b);
                    // std::norm is the squared modulus, not the modulus. Noise is added after it,
                    // so a faint point can come out below zero.
                    data.vis2.push_back(
                        {u, v, w, std::norm(at(u, v, w)) + vis2Error * gauss(random), vis2Error});
                }
            for (int a = 0; a < 6; ++a)
                for (int b = a + 1; b < 6; ++b)
                    for (int d = b + 1; d < 6; ++d) {
                        const auto [u1, v1] = uv(a, b);
                        const auto [u2, v2] = uv(b, d);
                        // The third side is minus the sum of the other two, which closes the
                        // triangle. std::arg keeps the noiseless phase within 180 degrees of zero,
                        // but the noise comes later and is not wrapped: 179.9 with a deviate of
                        // 0.3 is stored as 180.2.
                        const double phase =
                            std::arg(at(u1, v1, w) * at(u2, v2, w) * at(-u1 - u2, -v1 - v2, w)) *
                            180.0 / pi;
                        data.t3Phi.push_back(
                            {u1, v1, u2, v2, w, phase + phaseError * gauss(random), phaseError});
                    }
        }
    }
    return data;
}

} // namespace mirvo::bench

#endif
