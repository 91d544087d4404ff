// Saving a realistic record set: OI_VIS2, OI_VIS and OI_T3 of `rows` rows
// each with 64 channels, plus the small tables. Three measures per size:
//   SaveOiFile      the library's save;
//   CellByCell      the same file written one CFITSIO call per cell;
//   RawWrite        writing the finished file's bytes to a new file.
// Every iteration writes a new file: the previous one is removed outside
// the timed region, so that no measure pays for truncating or replacing a
// file. The save should cost no more than twice RawWrite. Run a small size
// for a smoke test: --benchmark_filter=/1000/

#include "mirvo/writer.h"
#include "oifits/writer_reference.h"
#include "support/records.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

namespace {

constexpr int nbWlen = 64;
constexpr int nbBases = 10; // five telescopes

using mirvo_test::setText;

struct RecordSet : mirvo_test::RecordSet {
    explicit RecordSet(int rows) {
        const int frames = std::max(1, rows / nbBases);
        mirvoAllocateOiArray(&array, 5);
        setText(array.arrayName, "DEMO6");
        setText(array.coordinateFrame, "GEOCENTRIC");
        for (int i = 0; i < 5; ++i) {
            std::snprintf(array.element[i].telescopeName, 16, "T%d", i + 1);
            std::snprintf(array.element[i].stationName, 16, "S%d", i + 1);
            array.element[i].stationIndex = i + 1;
            array.element[i].diameter = 1.8f;
        }
        mirvoAllocateOiTarget(&target, 1);
        target.element[0].targetId = 1;
        setText(target.element[0].targetName, "HD 12345");
        mirvoAllocateWavelength(&wave, nbWlen);
        setText(wave.insName, "DEMO");
        for (int c = 0; c < nbWlen; ++c) {
            wave.wlen[c] = 2000.0f + c;
            wave.bandwidth[c] = 1.0f;
        }

        mirvoAllocateVis2(&vis2, frames, nbBases, nbWlen);
        mirvoAllocateVis(&vis, frames, nbBases, nbWlen);
        mirvoAllocateVis3(&vis3, frames, nbBases, nbWlen);
        setText(vis.dateObs, "2008-03-14T02:17:05.0000");
        setText(vis2.dateObs, vis.dateObs);
        setText(vis3.dateObs, vis.dateObs);
        unsigned seed = 12345;
        auto next = [&seed] {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 8) / 16777216.0;
        };
        for (int i = 0; i < frames * nbBases; ++i) {
            Vis2TableEntry &e2 = vis2.table[i];
            VisTableEntry &e = vis.table[i];
            Vis3TableEntry &e3 = vis3.table[i];
            e2.targetId = e.targetId = e3.targetId = 1;
            e2.time = e.time = e3.time = i / nbBases;
            e2.dateObsMJD = e.dateObsMJD = e3.dateObsMJD = 54539.0 + i * 1e-5;
            e2.uCoord = e.uCoord = e3.u1Coord = 100 * next();
            e2.vCoord = e.vCoord = e3.v1Coord = 100 * next();
            e2.stationIndex[0] = e.stationIndex[0] = e3.stationIndex[0] = 1;
            e2.stationIndex[1] = e.stationIndex[1] = e3.stationIndex[1] = 2;
            e3.stationIndex[2] = 3;
            for (int c = 0; c < nbWlen; ++c) {
                e2.vis2[c] = next();
                e2.vis2Error[c] = 0.01 * next();
                e.diffVisPhi[c] = next() - 0.5;
                e.diffVisPhiErr[c] = 0.01;
                e3.vis3Phi[c] = c % 17 == 0 ? BlankValue : next() - 0.5;
                e3.vis3PhiError[c] = 0.02;
                e2.flag[c] = e.flag[c] = e3.flag[c] = c % 13 == 0;
            }
        }
    }
};

// Record sets are costly to build; each size is built once.
RecordSet &records(int rows) {
    static std::map<int, std::unique_ptr<RecordSet>> sets;
    auto &set = sets[rows];
    if (!set) set = std::make_unique<RecordSet>(rows);
    return *set;
}

// Files go to the build tree's disk rather than to a memory file system.
std::string outputPath(const char *name) {
    static const std::filesystem::path dir = [] {
        std::filesystem::path d = std::filesystem::current_path() / "writer_bench_files";
        std::filesystem::create_directories(d);
        return d;
    }();
    return (dir / name).string();
}

// Removes the previous iteration's output with the clock stopped.
void removeUntimed(benchmark::State &state, const std::string &path) {
    state.PauseTiming();
    std::remove(path.c_str());
    state.ResumeTiming();
}

void reportFile(benchmark::State &state, const std::string &path) {
    const auto bytes = static_cast<int64_t>(std::filesystem::file_size(path));
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
}

void SaveOiFile(benchmark::State &state) {
    RecordSet &r = records(static_cast<int>(state.range(0)));
    const std::string path = outputPath("save.fits");
    ErrorMessage msg;
    for (auto _ : state) {
        removeUntimed(state, path);
        if (r.save(path, msg) != mirvoSUCCESS) {
            state.SkipWithError(msg);
            return;
        }
    }
    reportFile(state, path);
}

void CellByCell(benchmark::State &state) {
    RecordSet &r = records(static_cast<int>(state.range(0)));
    const std::string path = outputPath("cells.fits");
    for (auto _ : state) {
        removeUntimed(state, path);
        if (reference::saveCellByCell(path.c_str(), "2024-01-01T00:00:00", &r.array, &r.target,
                                      nullptr, &r.vis, &r.vis2, &r.vis3, &r.wave, nullptr) != 0) {
            state.SkipWithError("cell-by-cell writer failed");
            return;
        }
    }
    reportFile(state, path);
}

void RawWrite(benchmark::State &state) {
    RecordSet &r = records(static_cast<int>(state.range(0)));
    const std::string source = outputPath("raw-source.fits");
    ErrorMessage msg;
    if (r.save(source, msg) != mirvoSUCCESS) {
        state.SkipWithError(msg);
        return;
    }
    std::ifstream in(source, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const std::string path = outputPath("raw.fits");
    for (auto _ : state) {
        removeUntimed(state, path);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        std::size_t done = 0;
        while (fd >= 0 && done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        if (fd < 0 || ::close(fd) != 0 || done != bytes.size()) {
            state.SkipWithError("raw write failed");
            return;
        }
    }
    reportFile(state, path);
}

// Both sizes, a few repetitions of each: single figures of a disk write
// vary with the kernel's writeback of earlier files.
void sizes(benchmark::internal::Benchmark *b) {
    b->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
}

} // namespace

BENCHMARK(SaveOiFile)->Apply(sizes);
BENCHMARK(CellByCell)->Apply(sizes);
BENCHMARK(RawWrite)->Apply(sizes);
