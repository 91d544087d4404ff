// The fit of a binary of two uniform disks on 16 000 points (8 000 V^2 and
// 8 000 closure phases) at resolving power 35 in H, baselines up to 330 m,
// the companion 20 mas away: monochromatic, and with each channel's model
// averaged over its band. From one start near the truth, on one thread and
// on eight. The band's nodes per point are the cost of the smearing.
#include "fit/fit.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace {

using namespace mirvo::fit;

constexpr double pi = 3.14159265358979323846;
constexpr double power = 35.0;

Parameter at(double value, bool free = false) {
    Parameter p;
    p.value = value;
    p.free = free;
    if (free) p.lower = 0.0;
    return p;
}

Model twoDisks(double x, double y, double flux, bool free) {
    Component primary, companion;
    primary.kind = companion.kind = 4;
    primary.parameters[2] = at(1.0);
    primary.parameters[3] = at(1.1, free);
    companion.parameters[0] = at(x, free);
    companion.parameters[0].lower = -unbounded;
    companion.parameters[1] = at(y, free);
    companion.parameters[1].lower = -unbounded;
    companion.parameters[2] = at(flux, free);
    companion.parameters[3] = at(0.5);
    return Model{{primary, companion}};
}

// Baselines up to 330 m turning through the night, six channels from
// 1.5 um; values from the smeared model itself (its residuals against 0
// with unit errors), with noise.
DataSet observation() {
    DataSet data;
    std::mt19937 random(3);
    std::normal_distribution<double> gauss(0.0, 1.0);
    const int channels = 6, points = 8000 / channels;
    for (int k = 0; k < points; ++k) {
        const double angle = k * 0.7, length = 30.0 + 300.0 * (k % 97) / 96.0;
        const double u = length * std::sin(angle), v = length * std::cos(angle);
        const double u2 = 0.6 * v - 20.0, v2 = -0.4 * u + 35.0;
        for (int c = 0; c < channels; ++c) {
            const double w = 1.5e-6 * std::pow(1.0 + 1.0 / power, c), b = w / power;
            data.vis2.push_back({u, v, w, 0.0, 1.0, b});
            data.t3Phi.push_back({u, v, u2, v2, w, 0.0, 1.0, b});
        }
    }
    const std::vector<double> model =
        residuals(data, twoDisks(17.3, 10.0, 0.3, false), nullptr, Smearing::band);
    for (std::size_t i = 0; i < data.vis2.size(); ++i) {
        data.vis2[i].value = model[i] + 0.01 * gauss(random);
        data.vis2[i].error = 0.01;
    }
    for (std::size_t i = 0; i < data.t3Phi.size(); ++i) {
        data.t3Phi[i].value = model[data.vis2.size() + i] + 0.5 * gauss(random);
        data.t3Phi[i].error = 0.5;
    }
    return data;
}

void fitTwoDisks(benchmark::State &state) {
    static const DataSet data = observation();
    const Model start = twoDisks(17.0, 10.2, 0.33, true);
    Options options;
    options.smearing = state.range(0) ? Smearing::band : Smearing::none;
    options.threads = static_cast<int>(state.range(1));
    FitResult last;
    for (auto _ : state) {
        FitOutcome outcome = fitModel(data, start, options);
        if (!outcome.result) {
            state.SkipWithError(outcome.error.message.c_str());
            return;
        }
        last = std::move(*outcome.result);
    }
    state.counters["points"] = static_cast<double>(last.points);
    state.counters["iterations"] = last.iterations;
    state.counters["chi2r"] = last.reducedChi2;
    state.counters["converged"] = last.converged;
}

} // namespace

BENCHMARK(fitTwoDisks)
    ->ArgNames({"band", "threads"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 8})
    ->Args({1, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
