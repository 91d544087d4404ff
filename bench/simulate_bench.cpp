// The mirvo program's simulated UV table: 20 stations (190 baselines),
// 101 hour angles and 128 channels of a uniform disk, 19 190 rows and
// 2.5 million model values, on 1 to 8 threads. The table's building is
// what `mirvo simulate` does before the conversion starts; the counter
// gives the model values per second.
#include "app/adf.h"
#include "app/observation.h"
#include "app/simulate.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <mirvo/model.h>
#include <string>

namespace {

using namespace mirvo::app;

std::string arrayFile() {
    std::string text;
    for (int s = 0; s < 20; ++s) {
        char line[80];
        std::snprintf(line, sizeof line, "T%-3d %12.4f %12.4f %12.4f\n", s + 1, 17.0 * s,
                      -9.0 * s * (s % 5), 2.0 * s);
        text += line;
    }
    return text;
}

const char *observationText = R"(
[array]
file = "array20.adf"
name = "BENCH20"
center = [1899652.403, -5121687.306, -3286149.742]
[target]
name = "HD 2"
ra = 150.0
dec = -30.0
[observation]
night = 2025-04-10
hour_angles = { start = -4.0, stop = 4.0, step = 0.08 }
[spectrum]
ref_wavelength = 2.0
step = 0.002
channels = 128
[instrument]
name = "NONE"
[[source]]
kind = "disk"
flux = 1.0
diameter = 1.0
)";

void BM_SimulatedTable(benchmark::State &state) {
    const Result<Observation> obs = parseObservation(observationText, "bench.toml");
    const auto stations =
        chooseStations(parseArrayDescription(arrayFile()), {}, "bench.toml", "array20.adf");
    if (!obs || !stations) {
        state.SkipWithError("the benchmark's observation is refused");
        return;
    }
    const int threads = static_cast<int>(state.range(0));
    double values = 0;
    for (auto _ : state) {
        Result<Simulation> sim = simulate(*obs, *stations, {&model_, true}, threads);
        if (!sim) {
            state.SkipWithError(sim.message().c_str());
            return;
        }
        values = static_cast<double>(sim->table.rowCount()) * sim->table.channelCount();
        benchmark::DoNotOptimize(sim->table.values.data());
    }
    state.counters["values/s"] =
        benchmark::Counter(values, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SimulatedTable)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
