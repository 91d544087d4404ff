// The library's Gaussian deviates: one rangau_ call per value (as a host,
// or a conversion drawing value by value, takes them), a block through
// standardDeviates, the serial step of the two-step form, and skipDraws
// moving over them. Items are deviates, so the rates compare directly.
#include "mirvo/noise.h"
#include "noise/noise_internal.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

constexpr std::int64_t blockSize = 1 << 16;

void BM_RangauOneAtATime(benchmark::State &state) {
    mirvoSetRandomSeed(1u);
    const float one = 1.0f;
    for (auto _ : state) {
        float sum = 0.0f;
        for (std::int64_t i = 0; i < blockSize; ++i)
            sum += rangau_(&one);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * blockSize);
}
BENCHMARK(BM_RangauOneAtATime);

void BM_StandardDeviates(benchmark::State &state) {
    mirvoSetRandomSeed(1u);
    std::vector<double> z(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        mirvo::noise::standardDeviates(z.data(), z.size());
        benchmark::DoNotOptimize(z.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StandardDeviates)->Arg(7)->Arg(1 << 10)->Arg(blockSize);

// The serial step of the deviates in two steps: what is left to share out
// between threads is the scaling, whose cost is the standardDeviates figure
// less this one.
void BM_DrawUnscaled(benchmark::State &state) {
    mirvoSetRandomSeed(1u);
    std::vector<double> z(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(mirvo::noise::drawUnscaled(z.data(), z.size()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DrawUnscaled)->Arg(1 << 10)->Arg(blockSize);

void BM_SkipDraws(benchmark::State &state) {
    mirvoSetRandomSeed(1u);
    for (auto _ : state)
        mirvo::noise::skipDraws(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SkipDraws)->Arg(7)->Arg(1 << 10)->Arg(blockSize + 1);

} // namespace
