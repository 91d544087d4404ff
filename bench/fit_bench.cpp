// The fitting core on two data sets of the sizes fits meet:
//   - a binary (flux ratio, separation, position angle free) on a night of
//     six telescopes: 15 baselines and 20 triangles at 6 hour angles in 8
//     channels, 720 V^2 and 960 closure phases, from a start near the truth;
//   - a uniform disk's diameter from 100 000 V^2.
// Both on one thread (the disk also on four). The counters give the
// residual and Jacobian evaluations per fit; each evaluation calls model_
// once per baseline point and three times per closure.
#include "fit/fit.h"

#include "six_telescope_night.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <random>

namespace {

using namespace mirvo::fit;
using mirvo::bench::fixedAt;
using mirvo::bench::freeAt;

Model binary(double ratio, double separation, double pa) {
    Component c;
    c.kind = 12;
    c.parameters = {fixedAt(0),     fixedAt(0),          fixedAt(1),
                    fixedAt(ratio), fixedAt(separation), fixedAt(pa)};
    return Model{{c}};
}

DataSet sixTelescopeNight() {
    return mirvo::bench::sixTelescopeNight(binary(0.4, 6.5, 70.0), 0.02, 1.0);
}

void report(benchmark::State &state, const FitResult &r) {
    state.counters["points"] = r.points;
    state.counters["residual_evals"] = r.residualEvaluations;
    state.counters["jacobian_evals"] = r.jacobianEvaluations;
    state.counters["iterations"] = r.iterations;
}

void BM_FitBinarySixTelescopes(benchmark::State &state) {
    const DataSet data = sixTelescopeNight();
    Model start = binary(0.5, 6.3, 65.0);
    Parameter *p = start.components[0].parameters.data();
    p[3] = freeAt(0.5, 0.0, 1.0);
    p[4] = freeAt(6.3, 0.0, 30.0);
    p[5] = freeAt(65.0, -360.0, 360.0);
    FitOutcome outcome;
    for (auto _ : state) {
        outcome = fitModel(data, start, Options{1, 200});
        benchmark::DoNotOptimize(outcome);
    }
    if (!outcome.result || !outcome.result->converged)
        state.SkipWithError("no convergence");
    else
        report(state, *outcome.result);
}
BENCHMARK(BM_FitBinarySixTelescopes)->Unit(benchmark::kMillisecond);

void BM_FitDisk100000(benchmark::State &state) {
    const int threads = static_cast<int>(state.range(0));
    std::mt19937 random(2);
    std::uniform_real_distribution<double> baseline(-200.0, 200.0), channel(1.5e-6, 2.4e-6);
    std::normal_distribution<double> gauss(0.0, 1.0);
    Component disk;
    disk.kind = 4;
    disk.parameters = {fixedAt(0), fixedAt(0), fixedAt(1), fixedAt(1.8)};
    const Model truth{{disk}};
    DataSet data;
    for (int i = 0; i < 100000; ++i) {
        const double u = baseline(random), v = baseline(random), w = channel(random);
        const auto z = modelVisibility(truth, u, v, w);
        data.vis2.push_back({u, v, w, z[0] * z[0] + z[1] * z[1] + 0.01 * gauss(random), 0.01});
    }
    Model start = truth;
    start.components[0].parameters[3] = freeAt(1.5, 0.0, 10.0);
    FitOutcome outcome;
    for (auto _ : state) {
        outcome = fitModel(data, start, Options{threads, 200});
        benchmark::DoNotOptimize(outcome);
    }
    if (!outcome.result || !outcome.result->converged)
        state.SkipWithError("no convergence");
    else
        report(state, *outcome.result);
}
BENCHMARK(BM_FitDisk100000)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

} // namespace
