// model_ for every component kind over a grid of (u, v) points, the
// value-only path over the same grid (Values::visibilities, no derivative
// pairs; the ratio of the two is what visibility() gains), and the Bessel
// functions they are built on.
#include "mirvo/model.h"
#include "model/values.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <complex>
#include <vector>

namespace {

// Shape parameters typical of a fit: sizes of a few units of the offsets,
// frequencies spanning the first lobes of every kind.
const double parameters[13][6] = {
    {0.1, 0.2, 1.0, 0.0, 0.0, 0.0},  {0.1, 0.2, 1.0, 0.0, 0.0, 0.0},
    {0.1, 0.2, 1.0, 1.5, 0.6, 35.0}, {0.1, 0.2, 1.0, 1.1, 0.0, 0.0},
    {0.1, 0.2, 1.0, 2.5, 0.0, 0.0},  {0.1, 0.2, 1.0, 3.0, 1.2, 0.0},
    {0.1, 0.2, 1.0, 0.9, 0.0, 0.0},  {0.1, 0.2, 1.0, 0.7, 0.0, 0.0},
    {0.1, 0.2, 1.0, 0.6, 0.0, 0.0},  {0.1, 0.2, 1.0, 3.0, 1.4, 120.0},
    {0.1, 0.2, 1.0, 2.2, 0.0, 0.0},  {0.1, 0.2, 1.0, 2.4, 0.45, 0.2},
    {0.1, 0.2, 1.0, 0.4, 1.5, 60.0},
};
const int ownParameters[13] = {0, 0, 3, 1, 1, 2, 1, 1, 1, 3, 1, 3, 3};

constexpr int gridSide = 32;

void BM_ModelGrid(benchmark::State &state) {
    const int kind = static_cast<int>(state.range(0));
    const int npar = 3 + ownParameters[kind];
    std::vector<double> us, vs;
    for (int i = 0; i < gridSide; ++i) {
        for (int j = 0; j < gridSide; ++j) {
            us.push_back(-1.5 + 3.0 * i / (gridSide - 1));
            vs.push_back(-1.5 + 3.0 * j / (gridSide - 1) + 1e-3);
        }
    }
    double value[2];
    double derivatives[12];
    for (auto _ : state) {
        for (size_t p = 0; p < us.size(); ++p) {
            model_(&kind, &npar, &us[p], &vs[p], parameters[kind], value, derivatives);
            benchmark::DoNotOptimize(value);
            benchmark::DoNotOptimize(derivatives);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(us.size()));
}
BENCHMARK(BM_ModelGrid)->DenseRange(1, 12)->ArgName("kind");

void BM_ValuesGrid(benchmark::State &state) {
    const int kind = static_cast<int>(state.range(0));
    std::vector<double> us, vs;
    for (int i = 0; i < gridSide; ++i)
        for (int j = 0; j < gridSide; ++j) {
            us.push_back(-1.5 + 3.0 * i / (gridSide - 1));
            vs.push_back(-1.5 + 3.0 * j / (gridSide - 1) + 1e-3);
        }
    mirvo::model::Parameters par;
    std::copy(parameters[kind], parameters[kind] + 6, par.begin());
    const mirvo::model::Values values({kind}, {par});
    std::vector<std::complex<double>> out(us.size());
    for (auto _ : state) {
        values.visibilities(us.data(), vs.data(), us.size(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(us.size()));
}
BENCHMARK(BM_ValuesGrid)->DenseRange(1, 12)->ArgName("kind");

void BM_Function(benchmark::State &state, double (*function)(const double *), double low,
                 double high) {
    std::vector<double> xs;
    for (int i = 0; i < 1024; ++i)
        xs.push_back(low + (high - low) * i / 1023.0);
    for (auto _ : state) {
        for (const double &x : xs)
            benchmark::DoNotOptimize(function(&x));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(xs.size()));
}
BENCHMARK_CAPTURE(BM_Function, j0, mth_bessj0_, 0.0, 30.0);
BENCHMARK_CAPTURE(BM_Function, j1, mth_bessj1_, 0.0, 30.0);
BENCHMARK_CAPTURE(BM_Function, k0_series, mth_bessk0_, 0.01, 2.0);
BENCHMARK_CAPTURE(BM_Function, k0_integral, mth_bessk0_, 2.0, 86.0);
BENCHMARK_CAPTURE(BM_Function, k1_series, mth_bessk1_, 0.01, 2.0);
BENCHMARK_CAPTURE(BM_Function, k1_integral, mth_bessk1_, 2.0, 700.0);

void BM_BesselJ2(benchmark::State &state) {
    const int two = 2;
    std::vector<double> xs;
    for (int i = 0; i < 1024; ++i)
        xs.push_back(0.01 + 10.0 * i / 1023.0);
    for (auto _ : state) {
        for (const double &x : xs)
            benchmark::DoNotOptimize(mth_bessj_(&two, &x));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(xs.size()));
}
BENCHMARK(BM_BesselJ2);

} // namespace
