// model_ for every component kind over a grid of (u, v) points, the
// value-only path over the same grid (Values::visibilities, no derivative
// pairs; the ratio of the two is what visibility() gains), and the Bessel
// functions they are built on; the value-only path from metres and
// wavelengths, as Model.visibility() takes it (kind 0 there: two disks,
// one offset).
#include "mirvo/model.h"
#include "model/values.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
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
// Number of parameters each kind takes beyond the first three. Entry 0 lets the kind index the
// table directly; kind 2, for example, passes 3 + 3 = 6, the full width of a row of parameters.
const int ownParameters[13] = {0, 0, 3, 1, 1, 2, 1, 1, 1, 3, 1, 3, 3};

constexpr int gridSide = 32;

void BM_ModelGrid(benchmark::State &state) {
    const int kind = static_cast<int>(state.range(0));
    const int npar = 3 + ownParameters[kind];
    std::vector<double> us, vs;
    for (int i = 0; i < gridSide; ++i) {
        for (int j = 0; j < gridSide; ++j) {
            us.push_back(-1.5 + 3.0 * i / (gridSide - 1));
            // The shift keeps v from equalling u or -u on the grid's diagonals. With 32 points a
            // side, neither coordinate falls on zero either.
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

// The path Model.visibility() takes on one thread: 2^16 points given in
// metres and wavelengths, frequencies formed a block at a time, for every
// kind centred and the two disks of bench/peers.py with one offset.
void BM_ValuesFromMetres(benchmark::State &state) {
    const int kind = static_cast<int>(state.range(0));
    constexpr std::size_t points = 1 << 16;
    constexpr double milliarcsecond = 4.84813681109536e-9;
    std::vector<double> us(points), vs(points), ws(points);
    for (std::size_t i = 0; i < points; ++i) {
        // A spiral of baselines up to 130 m at 1.5 to 2.4 um.
        const double t = static_cast<double>(i) / points;
        us[i] = 130.0 * t * std::cos(40.0 * t);
        vs[i] = 130.0 * t * std::sin(40.0 * t);
        ws[i] = 1.5e-6 + 0.9e-6 * std::fmod(7.0 * t, 1.0);
    }
    std::vector<int> kinds = {kind == 0 ? MIRVO_MODEL_DISK : kind};
    mirvo::model::Parameters par;
    std::copy(parameters[kinds[0]], parameters[kinds[0]] + 6, par.begin());
    par[0] = par[1] = 0.0;
    std::vector<mirvo::model::Parameters> pars = {par};
    if (kind == 0) {
        // Two disks, the second offset (the phase factor's sincos).
        kinds.push_back(MIRVO_MODEL_DISK);
        pars.push_back({5.0, 3.0, 0.3, 0.5, 0.0, 0.0});
    }
    const mirvo::model::Values values(kinds, pars);
    std::vector<std::complex<double>> out(points);
    for (auto _ : state) {
        values.visibilities(us.data(), vs.data(), ws.data(), milliarcsecond, points, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(points));
}
BENCHMARK(BM_ValuesFromMetres)->DenseRange(0, 12)->ArgName("kind");

// One iteration sweeps 1024 evenly spaced arguments with both ends included, so the rate is a mean
// over the whole range and hides differences inside it.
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
// K0 and K1 are each timed on two ranges that meet at 2, which gives each side its own figure
// instead of one blended mean.
BENCHMARK_CAPTURE(BM_Function, k0_series, mth_bessk0_, 0.01, 2.0);
BENCHMARK_CAPTURE(BM_Function, k0_integral, mth_bessk0_, 2.0, 86.0);
BENCHMARK_CAPTURE(BM_Function, k1_series, mth_bessk1_, 0.01, 2.0);
// K1(700) is about 5e-306, still within the normal range of a double.
BENCHMARK_CAPTURE(BM_Function, k1_integral, mth_bessk1_, 2.0, 700.0);

void BM_BesselJ2(benchmark::State &state) {
    const int two = 2;
    std::vector<double> xs;
    // Starts at 0.01 to stay off zero and ends at 10.01.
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
