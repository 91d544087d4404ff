// Closure triplets of a large time group, and whole conversions.

#include "mirvo/conversion.h"
#include "mirvo/noise.h"
#include "mirvo/records.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Builds synthetic UV rows in memory, then times closure finding on one time group and complete
// conversions of many groups to a file. A row is seven leading values followed by three per
// channel; uvTable and both benchmarks each compute that length, so a change of layout must reach
// all three places. The conversion benchmark also needs a station file that names the same station
// numbers as the rows, and it switches a process-wide noise setting that it puts back afterwards.
constexpr int leading = 7;

// nbGroups time groups, each holding every baseline of nbStations stations
// in the usual order (1,2), (1,3), ..., with nbWlen channels.
std::vector<float> uvTable(int nbStations, int nbGroups, int nbWlen) {
    const int rowLength = leading + 3 * nbWlen;
    std::vector<float> data;
    // The cast makes the whole product std::size_t arithmetic. For 2000 groups, 6 stations and 256
    // channels it gives 30 000 rows of 775 floats, or 23 250 000 values.
    data.reserve(static_cast<std::size_t>(nbGroups) * nbStations * (nbStations - 1) / 2 *
                 rowLength);
    for (int g = 0; g < nbGroups; ++g)
        for (int a = 1; a <= nbStations; ++a)
            for (int b = a + 1; b <= nbStations; ++b) {
                const float u = 10.0f * (b - a), v = 3.0f * a - 2.0f * b;
                // The fifth value, 10 * g, is the same on every row of a group and differs between
                // groups.
                const float lead[leading] = {
                    u, v, 0.0f, 55000.0f, 10.0f * g, static_cast<float>(a), static_cast<float>(b)};
                data.insert(data.end(), lead, lead + leading);
                for (int c = 0; c < nbWlen; ++c) {
                    // The phase varies with baseline and channel while the modulus stays 0.7. For
                    // baseline (1,2), u + v = 10 - 1 = 9, so channel 0 has phase 0.09 and channel
                    // 1 has 0.091.
                    const float phase = 0.01f * (u + v) + 0.001f * c;
                    data.push_back(0.7f * std::cos(phase));
                    data.push_back(0.7f * std::sin(phase));
                    data.push_back(0.01f);
                }
            }
    return data;
}

// Counts and fills the independent closures of one group of all baselines.
void BM_TripletsOfOneGroup(benchmark::State &state) {
    const int nbStations = static_cast<int>(state.range(0));
    const int nbWlen = 1;
    const std::vector<float> data = uvTable(nbStations, 1, nbWlen);
    const int rowLength = leading + 3 * nbWlen;
    // Index of the last row, inclusive: 6 stations give 15 baselines, so rows 0 to 14.
    const int last = nbStations * (nbStations - 1) / 2 - 1;
    // The independent closures are as many as the triangles that share one fixed station: 5 * 4 /
    // 2 = 10 for 6 stations.
    const int expected = (nbStations - 1) * (nbStations - 2) / 2;
    Vis3 vis3{};
    if (mirvoAllocateVis3(&vis3, 1, expected, nbWlen) != mirvoSUCCESS) {
        state.SkipWithError("allocation failed");
        return;
    }
    for (auto _ : state) {
        const int n = uvtFindIndependentTriplets(data.data(), rowLength, 0, last);
        int written = 0;
        uvtFillIndependentTriplets(data.data(), rowLength, 0, last, &vis3, &written);
        // Both the count and the fill must reach the expected number, so a wrong result is never
        // reported as a speed. Leaving with break still releases vis3 below.
        if (n != expected || written != expected) {
            state.SkipWithError("unexpected closure count");
            break;
        }
        benchmark::DoNotOptimize(vis3.table[0].vis3Phi[0]);
    }
    state.counters["baselines"] = last + 1;
    state.SetItemsProcessed(state.iterations() * expected);
    mirvoReleaseVis3(&vis3);
}
BENCHMARK(BM_TripletsOfOneGroup)->Arg(6)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

// A whole conversion to a file: stations, time groups, channels, noise on
// (1) or off (0).
void BM_Conversion(benchmark::State &state) {
    const int nbStations = static_cast<int>(state.range(0));
    const int nbGroups = static_cast<int>(state.range(1));
    const int nbWlen = static_cast<int>(state.range(2));
    const bool noise = state.range(3) != 0;
    const std::vector<float> data = uvTable(nbStations, nbGroups, nbWlen);
    const int rowLength = leading + 3 * nbWlen;
    // The division is exact because uvTable appends whole rows only.
    const int nbRows = static_cast<int>(data.size() / rowLength);

    std::string dir = (std::filesystem::temp_directory_path() / "mirvo-bench-XXXXXX").string();
    // mkdtemp replaces the XXXXXX inside the string itself, hence the writable data().
    if (mkdtemp(dir.data()) == nullptr) {
        state.SkipWithError("no temporary directory");
        return;
    }
    const std::string adf = dir + "/array.txt";
    const std::string out = dir + "/out.fits";
    if (std::FILE *f = std::fopen(adf.c_str(), "w")) {
        for (int s = 1; s <= nbStations; ++s)
            std::fprintf(f, "S%-3d %f %f 0.0\n", s, 10.0 * s, -5.0 * s);
        std::fclose(f);
    }
    const double centre[3] = {0, 0, 0};
    const double ra = 1.0, dec = -0.5, refChannel = 1, refValue = 2.0, step = 0.001;
    const float equinox = 2000.0f, expTime = 1.0f;
    const int axis = 0;
    // The setting is global to the process; it is saved here so that benchmarks run later find it
    // unchanged.
    const int randomize = __noise_common_MOD_randomizeoutput;
    __noise_common_MOD_randomizeoutput = noise ? 1 : 0;
    const char *insName = noise ? "BENCH" : "NONE";
    for (auto _ : state) {
        // Every conversion writes a new file: replacing one would add the
        // file system's flush of the old one's place to the measure.
        state.PauseTiming();
        std::remove(out.c_str());
        state.ResumeTiming();
        const int status = do_conversion_uvt_oifits_(
            data.data(), &rowLength, &nbRows, "BENCH", centre, &ra, &dec, &equinox, "TARGET",
            insName, &axis, &refChannel, &refValue, &step, &expTime, adf.c_str(), out.c_str());
        // Cleared before the status is tested, so a failed conversion resets it too.
        do_noise = 0;
        if (status != mirvoSUCCESS) {
            state.SkipWithError("conversion failed");
            break;
        }
    }
    __noise_common_MOD_randomizeoutput = randomize;
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(nbRows) * nbWlen);
    std::error_code ignored;
    // The error_code overload reports a failed removal through its argument instead of throwing.
    std::filesystem::remove_all(dir, ignored);
}
BENCHMARK(BM_Conversion)
    ->ArgNames({"stations", "groups", "channels", "noise"})
    ->Args({3, 10, 4, 0})
    ->Args({6, 2000, 256, 0})
    ->Args({6, 2000, 256, 1})
    ->Unit(benchmark::kMillisecond);

} // namespace
