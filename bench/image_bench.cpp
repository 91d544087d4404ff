// Visibilities of a 256 x 256 model image at 10^5 (u, v, wavelength)
// points: the FFT path (goal: under 1 s) and the direct sum beside it, on
// one thread and on every hardware thread; a cube of 16 planes; and a
// 1024 x 1024 image transformed again at 100 points.
//
//   build/release/bench/image_bench
//   build/release/bench/image_bench --benchmark_filter=Fft
#include "image/image.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using mirvo::image::Method;

constexpr std::size_t side = 256;
constexpr std::size_t pointCount = 100000;
constexpr double pixel = 0.05; // mas

// A disk with a hot spot and a faint halo.
std::vector<double> model(std::size_t planes) {
    std::vector<double> pixels;
    for (std::size_t k = 0; k < planes; ++k)
        for (std::size_t j = 0; j < side; ++j)
            for (std::size_t i = 0; i < side; ++i) {
                const double x = (i - 128.0) * pixel, y = (j - 128.0) * pixel;
                const double r2 = x * x + y * y, radius = 3.0 + 0.05 * k;
                pixels.push_back((r2 < radius * radius) + 0.01 * std::exp(-r2 / 10.0) +
                                 8.0 * ((x - 1) * (x - 1) + (y - 0.5) * (y - 0.5) < 0.04));
            }
    return pixels;
}

// Baselines up to 130 m at 2 to 2.4 um: out to about 0.3 cycles per mas.
std::vector<mirvo::image::Point> points() {
    std::mt19937 random(1);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0), band(2.0e-6, 2.4e-6);
    std::vector<mirvo::image::Point> p(pointCount);
    for (auto &point : p)
        point = {0.3 * uniform(random), 0.3 * uniform(random), band(random)};
    return p;
}

void run(benchmark::State &state, std::size_t planes, Method method) {
    std::vector<double> wavelengths;
    for (std::size_t k = 0; planes > 1 && k < planes; ++k)
        wavelengths.push_back(2.0e-6 + 0.4e-6 * k / (planes - 1));
    auto image = mirvo::image::makeImage("bench", side, side, -pixel, pixel, 128, 128, wavelengths,
                                         model(planes));
    const std::vector<mirvo::image::Point> uvl = points();
    const unsigned threads = static_cast<unsigned>(state.range(0));
    for (auto _ : state) {
        // A copy starts without the kept grids: every round builds them.
        const mirvo::image::Image fresh = *image;
        auto vis = mirvo::image::visibilities(fresh, uvl, {method, threads});
        benchmark::DoNotOptimize(vis);
    }
    state.SetItemsProcessed(static_cast<long>(state.iterations() * pointCount));
}

void BM_ImageFft(benchmark::State &state) {
    run(state, 1, Method::Fft);
}
void BM_ImageDirect(benchmark::State &state) {
    run(state, 1, Method::Direct);
}
void BM_CubeFft(benchmark::State &state) {
    run(state, 16, Method::Fft);
}

// The same image transformed again and again at 100 points, as a fit or a
// notebook does: the grid is built on the first call and kept with the
// image (goal: 1024 x 1024 under 15 ms a call).
void BM_ImageRepeated(benchmark::State &state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    std::vector<double> pixels(n * n);
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = 0; i < n; ++i) {
            const double x = (i - n / 2.0) * pixel, y = (j - n / 2.0) * pixel;
            pixels[j * n + i] = x * x + y * y < 9.0 ? 1.0 : 0.0;
        }
    auto image = mirvo::image::makeImage("bench", n, n, -pixel, pixel, n / 2.0, n / 2.0, {},
                                         std::move(pixels));
    std::vector<mirvo::image::Point> uvl = points();
    uvl.resize(100);
    for (auto _ : state) {
        auto vis = mirvo::image::visibilities(*image, uvl, {Method::Fft, 1});
        benchmark::DoNotOptimize(vis);
    }
}

// Argument: threads (0 = one per hardware thread).
BENCHMARK(BM_ImageFft)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImageDirect)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_CubeFft)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
// Argument: image side.
BENCHMARK(BM_ImageRepeated)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
