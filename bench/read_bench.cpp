// Reading a large OIFITS file: OI_VIS2 of `rows` rows x 64 channels (five
// stations, ten baselines per time stamp) with its OI_ARRAY, OI_TARGET and
// OI_WAVELENGTH, written once with CFITSIO into the temporary folder.
//   ReadOifits   the reader: every table, joined;
//   LikeCoverage the reader and the coverage simulate --like takes from it
//                (rows gathered by time stamp, stations mapped).
// 100 000 rows should read in well under a second. Smoke test:
// --benchmark_filter=/1000$

#include "read/oifits_read.h"
#include "support/read_support.h"

#ifdef MIRVO_BENCH_LIKE
#include "app/like.h"
#endif

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int channels = 64;
// Five stations make 5 * 4 / 2 = 10 pairs, the number the `r / 10` in the MJD line is built on; a
// change here has to be carried there.
constexpr int stations = 5;

// An unset TMPDIR and an empty one both fall back to /tmp.
std::string temporaryFolder() {
    const char *folder = std::getenv("TMPDIR");
    return folder && *folder ? folder : "/tmp";
}

// The file of `rows` rows, written on first use and removed at exit.
const std::string &fileOf(long rows) {
    // Keyed by row count, so benchmarks asking for the same number of rows share one file. The map
    // is declared before the remover because statics are destroyed in reverse order: the remover's
    // destructor still finds the map alive when it walks it.
    static std::map<long, std::string> files;
    static struct Remover {
        ~Remover() {
            for (auto &f : files)
                ::unlink(f.second.c_str());
        }
    } remover;
    auto found = files.find(rows);
    if (found != files.end()) return found->second;
    // The process id keeps two runs at the same time from writing or removing each other's file.
    const std::string path = temporaryFolder() + "/mirvo-read-bench-" + std::to_string(::getpid()) +
                             "-" + std::to_string(rows) + ".fits";
    using mirvo::testing::FitsBuilder;
    FitsBuilder b(path);
    b.table("OI_ARRAY", mirvo::testing::arrayLayout());
    b.key("OI_REVN", 2);
    b.key("ARRNAME", std::string("BENCH"));
    b.key("FRAME", std::string("GEOCENTRIC"));
    b.key("ARRAYX", 1942014.1);
    b.key("ARRAYY", -5455311.9);
    b.key("ARRAYZ", -2688952.5);
    // Table rows count from 1, and STA_INDEX takes the same numbers 1 to 5 that the V^2 rows later
    // name as their station pairs.
    for (int s = 1; s <= stations; ++s) {
        b.text("TEL_NAME", s, "T" + std::to_string(s));
        b.text("STA_NAME", s, "S" + std::to_string(s));
        b.ints("STA_INDEX", s, {s});
        b.cell("DIAMETER", s, 1.8);
        b.cell("STAXYZ", s, {10.0 * s, -3.0 * s * s, 0.5 * s});
        b.cell("FOV", s, 1.0);
        b.text("FOVTYPE", s, "FWHM");
    }
    b.table("OI_TARGET", mirvo::testing::targetLayout());
    b.key("OI_REVN", 2);
    b.ints("TARGET_ID", 1, {1});
    b.text("TARGET", 1, "bench");
    b.cell("RAEP0", 1, 10.0);
    b.cell("DECEP0", 1, -30.0);
    b.cell("EQUINOX", 1, 2000.0);
    b.table("OI_WAVELENGTH", mirvo::testing::wavelengthLayout());
    b.key("OI_REVN", 2);
    b.key("INSNAME", std::string("BENCH"));
    // Channels run from 1.5 um in steps of 0.01 um, the last (c = 63) at 2.13 um.
    for (int c = 0; c < channels; ++c) {
        b.cell("EFF_WAVE", c + 1, 1.5e-6 + 0.01e-6 * c);
        b.cell("EFF_BAND", c + 1, 0.01e-6);
    }
    b.table("OI_VIS2", mirvo::testing::vis2Layout(channels));
    b.key("OI_REVN", 2);
    b.key("DATE-OBS", std::string("2021-04-01"));
    b.key("ARRNAME", std::string("BENCH"));
    b.key("INSNAME", std::string("BENCH"));
    // Columns are gathered whole and written in one call each. Vector cells lie flat, row after
    // row: two station indices per row, and `channels` values per row for data, error and flag.
    std::vector<int> target(rows, 1), staIndex;
    std::vector<double> time(rows, 0.0), mjd, intTime(rows, 10.0), u, v;
    std::vector<double> data(static_cast<std::size_t>(rows) * channels, 0.5);
    std::vector<double> error(static_cast<std::size_t>(rows) * channels, 0.01);
    std::vector<char> flag(static_cast<std::size_t>(rows) * channels, 0);
    // Only the innermost loop advances `r`; the outer one starts the ten pairs again for the next
    // time stamp. Both inner loops test `r` as well, so a row count that is not a multiple of 10
    // ends partway through a time stamp instead of overrunning the columns sized by `rows`.
    for (long r = 0; r < rows;)
        for (int i = 1; i <= stations && r < rows; ++i)
            for (int j = i + 1; j <= stations && r < rows; ++j, ++r) {
                // The integer division gives ten successive rows one time: rows 0 to 9 stand at
                // MJD 59305, rows 10 to 19 ten seconds later.
                mjd.push_back(59305.0 + (r / 10) * 10.0 / 86400.0);
                // The small term in `r` makes u differ between time stamps: pair (1, 2) has 10 m
                // in row 0 and 10.001 m in row 10.
                u.push_back(10.0 * (j - i) + r * 1e-4);
                v.push_back(-3.0 * (j * j - i * i));
                staIndex.push_back(i);
                staIndex.push_back(j);
            }
    b.intColumn("TARGET_ID", target);
    b.column("TIME", time);
    b.column("MJD", mjd);
    b.column("INT_TIME", intTime);
    b.column("VIS2DATA", data);
    b.column("VIS2ERR", error);
    b.column("UCOORD", u);
    b.column("VCOORD", v);
    b.intColumn("STA_INDEX", staIndex);
    b.flagColumn("FLAG", flag);
    b.close();
    // Entered only once the file is closed. The returned reference stays valid when files of other
    // sizes are added, since a std::map does not move its elements.
    return files[rows] = path;
}

void ReadOifits(benchmark::State &state) {
    // Fetched before the timed loop, so writing the file does not count towards the reading time.
    const std::string &path = fileOf(state.range(0));
    for (auto _ : state) {
        mirvo::Result<mirvo::oifits::OiFits> f = mirvo::oifits::read(path);
        if (!f) {
            state.SkipWithError(f.message().c_str());
            break;
        }
        benchmark::DoNotOptimize(f->vis2[0].vis2Data.data());
    }
    // Items are table rows, not single channel values.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ReadOifits)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

#ifdef MIRVO_BENCH_LIKE
// The read is inside the timed loop here too, so the coverage's own cost is this figure less that
// of ReadOifits at the same row count.
void LikeCoverage(benchmark::State &state) {
    const std::string &path = fileOf(state.range(0));
    for (auto _ : state) {
        mirvo::Result<mirvo::oifits::OiFits> f = mirvo::oifits::read(path);
        if (!f) {
            state.SkipWithError(f.message().c_str());
            break;
        }
        mirvo::app::Result<mirvo::app::Coverage> c =
            mirvo::app::coverageOf(*f, mirvo::app::LikeOptions{});
        if (!c) state.SkipWithError(c.message().c_str());
        benchmark::DoNotOptimize(c);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(LikeCoverage)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
#endif

} // namespace
