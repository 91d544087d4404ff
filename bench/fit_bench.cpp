// The fitting core on two data sets of the sizes fits meet:
//   - a binary (flux ratio, separation, position angle free) on a night of
//     six telescopes: 15 baselines and 20 triangles at 6 hour angles in 8
//     channels, 720 V^2 and 960 closure phases, from a start near the truth,
//     and from a grid of 11 x 11 separations and angles (on 1 and 8
//     threads);
//   - two disks, the second off centre (both diameters, its position and
//     flux free: bench/peers.py's fit against SciPy), on the same night;
//   - a uniform disk's diameter from 100 000 V^2.
// The counters give the solver's residual and Jacobian evaluations per fit;
// an evaluation computes the model once at each distinct point of the data
// (1 680 here: the triangles' first two baselines are the V^2's), and a
// point the solver asks for again is not computed again.
#include "fit/fit.h"

#include "six_telescope_night.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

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

// Times the fit of `start` to `data`, then reports the last fit's counts.
void timeFit(benchmark::State &state, const DataSet &data, const Model &start, int threads) {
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

void BM_FitBinarySixTelescopes(benchmark::State &state) {
    const DataSet data = sixTelescopeNight();
    Model start = binary(0.5, 6.3, 65.0);
    Parameter *p = start.components[0].parameters.data();
    p[3] = freeAt(0.5, 0.0, 1.0);
    p[4] = freeAt(6.3, 0.0, 30.0);
    p[5] = freeAt(65.0, -360.0, 360.0);
    timeFit(state, data, start, 1);
}
BENCHMARK(BM_FitBinarySixTelescopes)->Unit(benchmark::kMillisecond);

std::vector<double> spaced(double first, double last, int n) {
    std::vector<double> values;
    for (int i = 0; i < n; ++i)
        values.push_back(first + (last - first) * i / (n - 1));
    return values;
}

// The 121-start grid: every start solved for a few iterations, the lowest
// few continued.
void BM_FitBinaryGrid121(benchmark::State &state) {
    const int threads = static_cast<int>(state.range(0));
    const DataSet data = sixTelescopeNight();
    Model start = binary(0.5, 10.0, 180.0);
    Parameter *p = start.components[0].parameters.data();
    p[3] = freeAt(0.5, 0.0, 1.0);
    p[4] = freeAt(10.0, 1.0, 20.0);
    p[4].grid = spaced(1.0, 20.0, 11);
    p[5] = freeAt(180.0, 0.0, 360.0);
    p[5].grid = spaced(0.0, 330.0, 11);
    timeFit(state, data, start, threads);
}
BENCHMARK(BM_FitBinaryGrid121)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two disks of bench/peers.py: diameters 1.2 and 0.5 mas, the second at
// (5, 3) mas with a flux of 0.3, from a start a few per cent off.
void BM_FitTwoDisksSixTelescopes(benchmark::State &state) {
    const auto disks = [](double d0, double x, double y, double f1, double d1) {
        Component primary, secondary;
        primary.kind = secondary.kind = 4;
        primary.parameters = {fixedAt(0), fixedAt(0), fixedAt(1), fixedAt(d0)};
        secondary.parameters = {fixedAt(x), fixedAt(y), fixedAt(f1), fixedAt(d1)};
        return Model{{primary, secondary}};
    };
    const DataSet data = mirvo::bench::sixTelescopeNight(disks(1.2, 5.0, 3.0, 0.3, 0.5), 0.02, 1.0);
    Model start = disks(1.25, 5.05, 2.95, 0.28, 0.45);
    start.components[0].parameters[3] = freeAt(1.25, 0.0, 10.0);
    start.components[1].parameters[0] = freeAt(5.05, -50.0, 50.0);
    start.components[1].parameters[1] = freeAt(2.95, -50.0, 50.0);
    start.components[1].parameters[2] = freeAt(0.28, 0.0, 10.0);
    start.components[1].parameters[3] = freeAt(0.45, 0.0, 10.0);
    timeFit(state, data, start, 1);
}
BENCHMARK(BM_FitTwoDisksSixTelescopes)->Unit(benchmark::kMillisecond);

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
    timeFit(state, data, start, threads);
}
BENCHMARK(BM_FitDisk100000)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

} // namespace
