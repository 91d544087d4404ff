// Differential visibility synthesis on a conversion-sized Vis record.

#include "mirvo/diffvis.h"
#include "mirvo/records.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

// nbFrames entries of one baseline each, as the conversion builds them.
void BM_FakeZircaDiffVis(benchmark::State &state) {
    const int nbFrames = static_cast<int>(state.range(0));
    const int nbWlen = static_cast<int>(state.range(1));
    Vis vis{};
    Wavelength wave{};
    // One baseline per frame, so the table index below is simply the frame number.
    if (mirvoAllocateVis(&vis, nbFrames, 1, nbWlen) != mirvoSUCCESS ||
        mirvoAllocateWavelength(&wave, nbWlen) != mirvoSUCCESS) {
        state.SkipWithError("allocation failed");
        return;
    }
    for (int l = 0; l < nbWlen; ++l)
        wave.wlen[l] = 1500.0f + 2.0f * l;
    for (int i = 0; i < nbFrames; ++i)
        for (int l = 0; l < nbWlen; ++l) {
            // The phase drifts slowly with both frame and channel at a constant modulus of 0.8:
            // frame 100, channel 10 has phase 1.03.
            const double phase = 0.01 * i + 0.003 * l;
            vis.table[i].vis[l] = {0.8 * std::cos(phase), 0.8 * std::sin(phase)};
            vis.table[i].sigma2Vis[l] = {1e-4, 1e-4};
        }
    ErrorMessage errMsg{};
    for (auto _ : state) {
        // The records are filled once, outside the timed loop, and every iteration works on the
        // same ones.
        if (mirvoFakeZircaDiffVis(&vis, &wave, errMsg) != mirvoSUCCESS) {
            state.SkipWithError(errMsg);
            // A break rather than a return, so that both records are still released.
            break;
        }
        benchmark::DoNotOptimize(vis.table[0].diffVisPhi[0]);
    }
    // An item is one channel of one frame: 512 000 per iteration for the larger size, 3200 for the
    // smaller.
    state.SetItemsProcessed(state.iterations() * nbFrames * nbWlen);
    mirvoReleaseVis(&vis);
    mirvoReleaseWavelength(&wave);
}
BENCHMARK(BM_FakeZircaDiffVis)->Args({2000, 256})->Args({200, 16})->Unit(benchmark::kMillisecond);

} // namespace
