// The companion search and the bootstrap on one six-telescope night: 15
// baselines and 20 triangles at 6 hour angles in 8 channels, 720 V^2 and
// 960 closure phases of a 0.8 mas disk with a 1 % companion at (6.3, 5.1)
// mas.
//   - BM_Search: a field of radius 25 mas (50 x 50 mas) at the default step
//     (lambda / (4 B_max)), on 1 and 8 threads; the goal is under 10 s on 8.
//   - BM_Bootstrap200: 200 bootstrap fits of the disk and companion, by
//     row, on 1 and 8 threads.
// Counters: the grid positions fitted and the local minima refined.
#include "fit/bootstrap.h"
#include "fit/search.h"

#include "six_telescope_night.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <random>

namespace {

using namespace mirvo::fit;
using mirvo::bench::fixedAt;
using mirvo::bench::freeAt;

Component disk(Parameter diameter) {
    Component c;
    c.kind = 4;
    c.parameters = {fixedAt(0), fixedAt(0), fixedAt(1), std::move(diameter)};
    return c;
}

Component point(Parameter x, Parameter y, Parameter flux) {
    Component c;
    c.kind = 1;
    c.parameters = {std::move(x), std::move(y), std::move(flux)};
    return c;
}

DataSet sixTelescopeNight() {
    return mirvo::bench::sixTelescopeNight(
        Model{{disk(fixedAt(0.8)), point(fixedAt(6.3), fixedAt(5.1), fixedAt(0.01))}}, 0.005, 0.3);
}

void BM_Search(benchmark::State &state) {
    const DataSet data = sixTelescopeNight();
    const Model primary{{disk(freeAt(0.5, 0, 5))}};
    SearchOptions options;
    options.extent = 25;
    options.threads = static_cast<int>(state.range(0));
    SearchOutcome outcome;
    for (auto _ : state) {
        outcome = searchCompanion(data, primary, options);
        benchmark::DoNotOptimize(outcome);
    }
    if (!outcome.result) {
        state.SkipWithError(outcome.error.message.c_str());
        return;
    }
    state.counters["positions"] = outcome.result->positions;
    state.counters["candidates"] = outcome.result->candidates;
    state.counters["sigma"] = outcome.result->significance;
}
BENCHMARK(BM_Search)->Arg(1)->Arg(8)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_Bootstrap200(benchmark::State &state) {
    const DataSet data = sixTelescopeNight();
    const Model start{{disk(freeAt(0.8, 0, 5)),
                       point(freeAt(6.3, -25, 25), freeAt(5.1, -25, 25), freeAt(0.01, 0, 1))}};
    const FitOutcome best = fitModel(data, start);
    if (!best.result) {
        state.SkipWithError(best.error.message.c_str());
        return;
    }
    Groups groups;
    for (std::size_t i = 0; i < data.vis2.size(); ++i)
        groups.labels[vis2].push_back(static_cast<long long>(i));
    for (std::size_t i = 0; i < data.t3Phi.size(); ++i)
        groups.labels[t3Phi].push_back(static_cast<long long>(data.vis2.size() + i));
    BootstrapOptions options;
    options.samples = 200;
    options.threads = static_cast<int>(state.range(0));
    BootstrapOutcome outcome;
    for (auto _ : state) {
        outcome = bootstrap(data, groups, start, *best.result, options);
        benchmark::DoNotOptimize(outcome);
    }
    if (!outcome.result) state.SkipWithError(outcome.error.message.c_str());
}
BENCHMARK(BM_Bootstrap200)->Arg(1)->Arg(8)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
