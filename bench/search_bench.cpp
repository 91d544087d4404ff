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

#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <random>

namespace {

using namespace mirvo::fit;

constexpr double pi = 3.14159265358979323846;

// East and north of six stations, metres.
constexpr double stations[6][2] = {{0.0, 0.0},    {82.0, 52.1},    {-81.1, 17.3},
                                   {50.0, -48.5}, {-115.9, -75.6}, {163.9, 18.3}};

Parameter fixedAt(double value) {
    Parameter p;
    p.value = value;
    return p;
}

Parameter freeAt(double value, double lower, double upper) {
    Parameter p = fixedAt(value);
    p.free = true;
    p.lower = lower;
    p.upper = upper;
    return p;
}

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
    const Model truth{{disk(fixedAt(0.8)), point(fixedAt(6.3), fixedAt(5.1), fixedAt(0.01))}};
    std::mt19937 random(1);
    std::normal_distribution<double> gauss(0.0, 1.0);
    DataSet data;
    const auto at = [&](double u, double v, double w) {
        const auto z = modelVisibility(truth, u, v, w);
        return std::complex<double>(z[0], z[1]);
    };
    for (int h = 0; h < 6; ++h) {
        // Earth rotation turns the baselines' projection.
        const double angle = (h - 2.5) * 15.0 * pi / 180.0, c = std::cos(angle),
                     s = std::sin(angle);
        const auto uv = [&](int a, int b) {
            const double e = stations[b][0] - stations[a][0], n = stations[b][1] - stations[a][1];
            return std::array<double, 2>{c * e - s * n, 0.7 * (s * e + c * n)};
        };
        for (int channel = 0; channel < 8; ++channel) {
            const double w = (2.0 + 0.05 * channel) * 1e-6;
            for (int a = 0; a < 6; ++a)
                for (int b = a + 1; b < 6; ++b) {
                    const auto [u, v] = uv(a, b);
                    data.vis2.push_back(
                        {u, v, w, std::norm(at(u, v, w)) + 0.005 * gauss(random), 0.005});
                }
            for (int a = 0; a < 6; ++a)
                for (int b = a + 1; b < 6; ++b)
                    for (int d = b + 1; d < 6; ++d) {
                        const auto [u1, v1] = uv(a, b);
                        const auto [u2, v2] = uv(b, d);
                        const double phase =
                            std::arg(at(u1, v1, w) * at(u2, v2, w) * at(-u1 - u2, -v1 - v2, w)) *
                            180.0 / pi;
                        data.t3Phi.push_back({u1, v1, u2, v2, w, phase + 0.3 * gauss(random), 0.3});
                    }
        }
    }
    return data;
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
