// The conversion in slices: its file equals, byte for byte, the file of the
// whole-records conversion saved by mirvoSaveOiFile, whatever the slice size
// (down to one row); its memory stays bounded; its progress calls are few,
// increasing and end at the total.

#include "conversion/driver.h"
#include "conversion/slicing.h"
#include "mirvo/conversion.h"
#include "mirvo/noise.h"
#include "oifits/streamed_save.h"
#include "oifits/table_encoding.h"
#include "support/conversion_support.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <complex>
#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

using namespace convtest;

namespace {

struct Outcome {
    int status;
    std::string err;
    float nextDraw; // the generator's next draw after the conversion
};

std::string readAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The file's bytes with the primary header's DATE card (the time of writing)
// blanked.
std::string withoutWritingDate(std::string bytes) {
    const std::size_t card = bytes.find("DATE    = '");
    if (card != std::string::npos && card < 2880 * 2) bytes.replace(card, 80, 80, ' ');
    return bytes;
}

// A row source over a host's table, as the program's simulations give
// their rows: the leading values apart, whole rows copied on demand. It
// notes any row asked for outside the table, and stops the conversion at
// row `stopAt` (none when negative).
struct TableSource {
    TableSource(const UvTable &t, int stopAt = -1) : table(t), stopAt(stopAt) {
        for (int r = 0; r < t.nbRows(); ++r) {
            const float *row = t.data.data() + static_cast<std::size_t>(r) * t.rowLength();
            leading.insert(leading.end(), row, row + 7);
        }
    }
    static int fill(void *context, int first, int count, float *rows) {
        TableSource &s = *static_cast<TableSource *>(context);
        if (first < 0 || count < 1 || first + count > s.table.nbRows()) {
            s.outside = true;
            return 0;
        }
        if (s.stopAt >= first && s.stopAt < first + count) return 0;
        const std::size_t length = static_cast<std::size_t>(s.table.rowLength());
        std::copy_n(s.table.data.data() + static_cast<std::size_t>(first) * length,
                    static_cast<std::size_t>(count) * length, rows);
        s.rowsFilled += count;
        return 1;
    }
    const UvTable &table;
    const int stopAt;
    std::vector<float> leading;
    std::atomic<bool> outside{false};
    std::atomic<long> rowsFilled{0};
};

std::string stationFile(int n) {
    std::ostringstream text;
    for (int s = 1; s <= n; ++s)
        text << "S" << s << "  " << 10.0 * s << " " << -7.5 * s * s << " " << 0.5 * s << "\n";
    return text.str();
}

// Every baseline of stations 1 .. n, at one time.
void addGroup(UvTable &t, int stations, float date, float time,
              const std::function<void(UvRow &, int row)> &edit = {}) {
    for (int a = 1; a <= stations; ++a)
        for (int b = a + 1; b <= stations; ++b) {
            const int r = t.nbRows();
            UvRow row;
            row.u = 3.0f * a - 1.5f * b + 0.01f * r;
            row.v = 2.0f * b - 0.5f * a;
            row.date = date;
            row.time = time;
            row.station1 = static_cast<float>(a);
            row.station2 = static_cast<float>(b);
            for (int c = 0; c < t.nbWlen; ++c) {
                row.vis.push_back(
                    std::polar(0.95f - 0.002f * r - 0.01f * c, 0.3f * a - 0.2f * b + 0.05f * c));
                row.weight.push_back(0.01f + 0.0005f * static_cast<float>((r + c) % 7));
            }
            if (edit) edit(row, r);
            t.add(row);
        }
}

class SlicedConversion : public testing::Test {
  protected:
    void SetUp() override {
        adf = dir.file("array.txt");
        writeText(adf, stationFile(20));
        dit = __noise_common_MOD_dit;
        randomize = __noise_common_MOD_randomizeoutput;
    }
    void TearDown() override {
        mirvo::setConversionSliceRows(-1);
        mirvo::setConversionThreads(0);
        mirvoSetProgressFunction(nullptr, nullptr);
        do_noise = 0;
        __noise_common_MOD_dit = dit;
        __noise_common_MOD_randomizeoutput = randomize;
    }

    // `noise` names an instrument: errors from the noise model, and values
    // drawn from them when `perturb` is set.
    // `channelTables`: the channels as tables following a dispersion law,
    // through mirvoConvertUvTableChannels.
    // With `source` the rows come from it through the row-source entry.
    Outcome convert(const UvTable &t, long sliceRows, const std::string &out, bool noise,
                    bool perturb, bool channelTables = false, TableSource *source = nullptr) {
        mirvo::setConversionSliceRows(sliceRows);
        __noise_common_MOD_randomizeoutput = perturb ? 1 : 0;
        mirvoSetRandomSeed(20251221);
        do_noise = 0;
        // The noise set-up replaces the integration time it was given by
        // the one it settles on; every conversion starts from the same.
        __noise_common_MOD_dit = dit;
        const int rows = t.nbRows();
        const int length = t.rowLength();
        const double centre[3] = {1000.0, 2000.0, 3000.0};
        const double ra = 0.7, dec = -0.4, refChannel = 1, refValue = 2.1, step = 0.02;
        const float equinox = 2000.0f, expTime = 1.5f;
        const int axisIsFrequency = 0;
        std::vector<float> effWave, effBand;
        for (int c = 0; c < t.nbWlen; ++c) {
            effWave.push_back(static_cast<float>(2.1e-6 + 1.9e-8 * c + 2.3e-10 * c * c));
            effBand.push_back(static_cast<float>(1.9e-8 + 4.6e-10 * c));
        }
        const char *instrument = noise ? "TESTINSTRUMENT" : "NONE";
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        mirvo::UvRowSource rowSource{source != nullptr ? source->leading.data() : nullptr,
                                     &TableSource::fill, source};
        mirvo::ConversionArguments args{nullptr,     length,     rows,     "SLICES", centre,
                                        ra,          dec,        equinox,  "HD 1",   instrument,
                                        false,       refChannel, refValue, step,     expTime,
                                        adf.c_str(), out.c_str()};
        if (channelTables) {
            args.refChannel = 1.0;
            args.refValue = 0.0;
            args.channelIncrement = 0.0;
            args.effWave = effWave.data();
            args.effBand = effBand.data();
        }
        args.source = &rowSource;
        const int status =
            source != nullptr ? mirvoConvertRowSource(&args)
            : channelTables
                ? mirvoConvertUvTableChannels(t.data.data(), &length, &rows, "SLICES", centre, &ra,
                                              &dec, &equinox, "HD 1", instrument, effWave.data(),
                                              effBand.data(), &expTime, adf.c_str(), out.c_str())
                : do_conversion_uvt_oifits_(t.data.data(), &length, &rows, "SLICES", centre, &ra,
                                            &dec, &equinox, "HD 1", instrument, &axisIsFrequency,
                                            &refChannel, &refValue, &step, &expTime, adf.c_str(),
                                            out.c_str());
        testing::internal::GetCapturedStdout();
        const float width = 1.0f;
        return {status, testing::internal::GetCapturedStderr(), rangau_(&width)};
    }

    TempDir dir;
    std::string adf;
    float dit = 0;
    int randomize = 0;
};

struct Case {
    const char *name;
    int channels;
    bool noise;
    std::function<void(UvTable &)> build;
    bool converts = true;
    bool perturb = false; // values drawn from their errors
    bool channelTables = false;
};

const float blank = static_cast<float>(BlankValue);

TEST_F(SlicedConversion, FileEqualsTheWholeRecordsFile) {
    const Case cases[] = {
        {"one channel", 1, false,
         [](UvTable &t) {
             for (int g = 0; g < 5; ++g)
                 addGroup(t, 4, 55000, 100.0f + g);
         }},
        {"many channels", 9, false,
         [](UvTable &t) {
             for (int g = 0; g < 5; ++g)
                 addGroup(t, 4, 55000, 100.0f + g);
         }},
        {"groups of 1 to 20 stations", 3, false,
         [](UvTable &t) {
             for (int n = 1; n <= 20; ++n)
                 addGroup(t, n, 55000, 60.0f * n);
         }},
        {"noise, one channel", 1, true,
         [](UvTable &t) {
             for (int g = 0; g < 4; ++g)
                 addGroup(t, 5, 55000, 100.0f + g);
         }},
        {"noise, many channels, groups across midnight", 6, true,
         [](UvTable &t) {
             addGroup(t, 3, 55000, 86390);
             addGroup(t, 6, 55001, 10);
             addGroup(t, 2, 55001, 20);
             addGroup(t, 4, 55001, 30);
         }},
        // Negative weights flag the closures they enter; zero weights are
        // errors of 1.
        {"flags and unknown errors", 4, false,
         [](UvTable &t) {
             addGroup(t, 5, 55000, 100, [](UvRow &row, int r) {
                 if (r % 3 == 0) row.weight[1] = -1.0f;
                 if (r % 4 == 1) row.weight[2] = 0.0f;
             });
         }},
        {"blank values", 5, false,
         [](UvTable &t) {
             addGroup(t, 4, 55000, 100, [](UvRow &row, int r) {
                 row.vis[r % 5] = {blank, blank};
                 if (r == 2)
                     for (auto &v : row.vis)
                         v = {blank, 0.0f};
             });
         }},
        {"noise drawn, one channel", 1, true,
         [](UvTable &t) {
             for (int g = 0; g < 4; ++g)
                 addGroup(t, 5, 55000, 100.0f + g);
         },
         true, true},
        {"noise drawn, many channels, groups of 2 to 7 stations", 5, true,
         [](UvTable &t) {
             for (int n = 2; n <= 7; ++n)
                 addGroup(t, n, 55000, 60.0f * n);
         },
         true, true},
        {"no closures: only pairs of stations", 3, true,
         [](UvTable &t) {
             for (int g = 0; g < 6; ++g)
                 addGroup(t, 2, 55000, 100.0f + g);
         }},
        {"channel tables of a dispersion law, noise drawn", 6, true,
         [](UvTable &t) {
             for (int n = 2; n <= 6; ++n)
                 addGroup(t, n, 55000, 60.0f * n);
         },
         true, true, true},
        // A baseline present twice closes a pair twice, which yields more
        // closures than counted: both conversions refuse the table the same
        // way.
        {"duplicated baseline", 2, false,
         [](UvTable &t) {
             addGroup(t, 4, 55000, 100);
             addGroup(t, 4, 55000, 200);
             UvRow again;
             again.date = 55000;
             again.time = 200;
             again.station1 = 2;
             again.station2 = 3;
             again.vis = {{0.5f, 0.1f}, {0.4f, 0.2f}};
             again.weight = {0.1f, 0.1f};
             t.add(again);
         },
         false},
        // The first data table fails on a station beyond its 16-bit column.
        {"station beyond the column", 3, false,
         [](UvTable &t) {
             addGroup(t, 4, 55000, 100, [](UvRow &row, int r) {
                 if (r == 4) row.station2 = 40000;
             });
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UvTable t(c.channels);
        c.build(t);
        // Both write the same path, which their messages name.
        const std::string wholePath = dir.file("out.fits");
        const Outcome whole = convert(t, 0, wholePath, c.noise, c.perturb, c.channelTables);
        ASSERT_EQ(whole.status, c.converts ? mirvoSUCCESS : mirvoFAILURE) << whole.err;
        const std::string wholeBytes = c.converts ? withoutWritingDate(readAll(wholePath)) : "";
        std::remove(wholePath.c_str());
        if (c.perturb) {
            // The draws moved the values.
            ASSERT_EQ(convert(t, 0, wholePath, c.noise, false, c.channelTables).status,
                      mirvoSUCCESS);
            EXPECT_FALSE(withoutWritingDate(readAll(wholePath)) == wholeBytes);
            std::remove(wholePath.c_str());
        }
        // Slices of one row and more; the synthesis on one thread and on
        // three, or as many as the table is worth (none but the caller's for
        // these small tables); row images of the usual size and of one row
        // each, so that slices span several of them; the tables' space
        // reserved, or not, as where the file system cannot (every table
        // then written through CFITSIO, a host's table after table).
        struct Slicing {
            long sliceRows;
            int threads;
            bool rowImagesOfOneRow;
            bool reserved = true;
        };
        for (const Slicing &slicing : {Slicing{1, 1, false},
                                       {7, 0, false},
                                       {-1, 0, false},
                                       {2, 3, false},
                                       {7, 3, false},
                                       {-1, 1, false},
                                       {-1, 3, false},
                                       {7, 3, true},
                                       {-1, 3, true},
                                       {1, 1, false, false},
                                       {7, 3, true, false},
                                       {-1, 3, false, false}}) {
            const auto [sliceRows, threads, rowImagesOfOneRow, reserved] = slicing;
            SCOPED_TRACE(sliceRows);
            SCOPED_TRACE(threads);
            SCOPED_TRACE(rowImagesOfOneRow);
            SCOPED_TRACE(reserved);
            // Set back however the iteration ends.
            const struct Reserving {
                bool before;
                ~Reserving() { mirvo::setReservedTables(before); }
            } reserving{mirvo::setReservedTables(reserved)};
            mirvo::setConversionThreads(threads);
            const std::size_t usualImageBytes = mirvo::setRowImageBytes(1);
            if (!rowImagesOfOneRow) mirvo::setRowImageBytes(usualImageBytes);
            const std::string &slicedPath = wholePath;
            const Outcome sliced =
                convert(t, sliceRows, slicedPath, c.noise, c.perturb, c.channelTables);
            mirvo::setRowImageBytes(usualImageBytes);
            EXPECT_EQ(sliced.status, whole.status);
            EXPECT_EQ(sliced.err, whole.err);
            if (c.converts) {
                EXPECT_EQ(sliced.nextDraw, whole.nextDraw);
            }
            if (!c.converts) {
                EXPECT_FALSE(std::ifstream(slicedPath).good());
                continue;
            }
            const std::string slicedBytes = withoutWritingDate(readAll(slicedPath));
            ASSERT_EQ(slicedBytes.size(), wholeBytes.size());
            EXPECT_TRUE(slicedBytes == wholeBytes);
            std::remove(slicedPath.c_str());

            // The same rows pulled a slice at a time from a source.
            TableSource source(t);
            mirvo::setRowImageBytes(rowImagesOfOneRow ? 1 : usualImageBytes);
            const Outcome pulled =
                convert(t, sliceRows, slicedPath, c.noise, c.perturb, c.channelTables, &source);
            mirvo::setRowImageBytes(usualImageBytes);
            EXPECT_EQ(pulled.status, mirvoSUCCESS) << pulled.err;
            EXPECT_EQ(pulled.err, whole.err);
            EXPECT_EQ(pulled.nextDraw, whole.nextDraw);
            EXPECT_FALSE(source.outside);
            EXPECT_TRUE(withoutWritingDate(readAll(slicedPath)) == wholeBytes);
            std::remove(slicedPath.c_str());
        }
    }
}

// A source that cannot give a row stops the conversion, in whichever table
// and slice it falls: the conversion fails, leaves no file, prints nothing of
// its own (the source says why) and asks for no row outside the table.
TEST_F(SlicedConversion, ASourceThatStopsLeavesNoFileAndNoMessage) {
    UvTable t(5);
    for (int g = 0; g < 30; ++g)
        addGroup(t, 5, 55000, 100.0f + g);
    const std::string out = dir.file("out.fits");
    for (const bool perturb : {false, true})
        for (const int stopAt : {0, 7, 151, t.nbRows() - 1})
            for (const long sliceRows : {1L, 7L, -1L})
                for (const int threads : {1, 3}) {
                    SCOPED_TRACE(perturb);
                    SCOPED_TRACE(stopAt);
                    SCOPED_TRACE(sliceRows);
                    SCOPED_TRACE(threads);
                    mirvo::setConversionThreads(threads);
                    TableSource source(t, stopAt);
                    const Outcome o = convert(t, sliceRows, out, true, perturb, false, &source);
                    EXPECT_EQ(o.status, mirvoFAILURE);
                    EXPECT_EQ(o.err.find("rror"), std::string::npos) << o.err;
                    EXPECT_FALSE(source.outside);
                    EXPECT_FALSE(std::ifstream(out).good());
                    // Nothing is left beside it either.
                    EXPECT_EQ(dir.names(), std::vector<std::string>{"array.txt"});
                }
}

// A file that cannot grow past half its size fails in the middle of a
// table, with slices still being computed: the conversion ends, fails as
// the whole-records conversion does, with its last line, and leaves no
// file. (The table whose write sees the failure first, and so the line
// before, depends on when the writes reach the file.)
std::string lastLine(const std::string &text) {
    const std::size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos) return "";
    const std::size_t start = text.rfind('\n', end);
    const std::size_t from = start == std::string::npos ? 0 : start + 1;
    return text.substr(from, end + 1 - from);
}

TEST_F(SlicedConversion, WriteFailureMidwayEndsAsTheWholeRecordsConversionDoes) {
    UvTable t(8);
    for (int g = 0; g < 40; ++g)
        addGroup(t, 6, 55000, 100.0f + g);
    const std::string out = dir.file("out.fits");
    for (const bool perturb : {false, true}) {
        SCOPED_TRACE(perturb);
        ASSERT_EQ(convert(t, 0, out, true, perturb).status, mirvoSUCCESS);
        const auto size = static_cast<rlim_t>(readAll(out).size());
        std::remove(out.c_str());
        // The conversion in a child process whose files may not grow
        // beyond `limit` bytes: its status and standard error.
        const auto limited = [&](long sliceRows, bool fromSource = false) {
            int reply[2];
            if (::pipe(reply) != 0) return Outcome{-1, "no pipe", 0};
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::close(reply[0]);
                std::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{size / 2, size / 2};
                ::setrlimit(RLIMIT_FSIZE, &limit);
                mirvo::setConversionThreads(3);
                TableSource source(t);
                const Outcome o = convert(t, sliceRows, out, true, perturb, false,
                                          fromSource ? &source : nullptr);
                const std::string text = std::to_string(o.status) + "\n" + o.err;
                (void)!::write(reply[1], text.data(), text.size());
                ::_exit(0);
            }
            ::close(reply[1]);
            std::string text;
            char buffer[512];
            ssize_t n;
            while ((n = ::read(reply[0], buffer, sizeof buffer)) > 0)
                text.append(buffer, static_cast<std::size_t>(n));
            ::close(reply[0]);
            int status = 0;
            ::waitpid(pid, &status, 0);
            const std::size_t eol = text.find('\n');
            if (eol == std::string::npos) return Outcome{-1, "no reply", 0};
            return Outcome{std::stoi(text.substr(0, eol)), text.substr(eol + 1), 0};
        };
        const Outcome whole = limited(0);
        EXPECT_EQ(whole.status, mirvoFAILURE);
        EXPECT_FALSE(std::ifstream(out).good());
        // Rows from a source go to the three tables together, in space
        // reserved for them: past the limit that space cannot be had, and the
        // writing fails as plainly.
        for (const bool fromSource : {false, true})
            for (const long sliceRows : {1L, 7L, -1L}) {
                SCOPED_TRACE(fromSource);
                SCOPED_TRACE(sliceRows);
                const Outcome sliced = limited(sliceRows, fromSource);
                EXPECT_EQ(sliced.status, whole.status);
                EXPECT_EQ(lastLine(sliced.err), lastLine(whole.err));
                EXPECT_NE(lastLine(whole.err).find("Error writing output file"), std::string::npos);
                EXPECT_FALSE(std::ifstream(out).good());
            }
    }
}

// ---- progress ----

struct Call {
    long long done;
    long long total;
    long long bytes;
};

void record(long long done, long long total, long long bytes, void *calls) {
    static_cast<std::vector<Call> *>(calls)->push_back({done, total, bytes});
}

TEST_F(SlicedConversion, ProgressIsIncreasingBoundedAndEndsAtTheTotal) {
    struct ProgressCase {
        const char *name;
        int channels;
        int groups;
        long sliceRows;
    };
    // Six rows and four closures per group of four stations.
    const ProgressCase cases[] = {
        {"one row per slice, few rows", 2, 3, 1},
        {"one row per slice, many rows", 2, 1000, 1},
        {"slices sized by memory", 5, 40, -1},
        {"one channel: no complex visibilities", 1, 10, 1},
    };
    for (const ProgressCase &c : cases) {
        SCOPED_TRACE(c.name);
        UvTable t(c.channels);
        for (int g = 0; g < c.groups; ++g)
            addGroup(t, 4, 55000, 10.0f + g);
        std::vector<Call> calls;
        mirvoSetProgressFunction(record, &calls);
        const std::string out = dir.file("progress.fits");
        const Outcome r = convert(t, c.sliceRows, out, false, false);
        ASSERT_EQ(r.status, mirvoSUCCESS) << r.err;

        // Rows of the data tables, and their bytes, from the file itself.
        FitsFile f(out);
        long long rows = 0, bytes = 0;
        for (const char *table : {"OI_VIS", "OI_VIS2", "OI_T3"}) {
            if (!f.has(table)) continue;
            f.select(table);
            rows += f.rows();
            bytes += f.rows() * std::stoll(f.keyword("NAXIS1"));
        }
        const long long closures = 3LL * c.groups;
        EXPECT_EQ(rows, 6LL * c.groups * (c.channels > 1 ? 2 : 1) + closures);

        ASSERT_GE(calls.size(), 2u);
        EXPECT_LE(calls.size(), 1002u);
        EXPECT_EQ(calls.front().done, 0);
        EXPECT_EQ(calls.front().bytes, 0);
        for (std::size_t i = 1; i < calls.size(); ++i) {
            EXPECT_GT(calls[i].done, calls[i - 1].done);
            EXPECT_GE(calls[i].bytes, calls[i - 1].bytes);
        }
        for (const Call &call : calls)
            EXPECT_EQ(call.total, rows);
        EXPECT_EQ(calls.back().done, rows);
        EXPECT_EQ(calls.back().bytes, bytes);
    }
}

TEST_F(SlicedConversion, NoProgressCallsOnceTheFunctionIsCleared) {
    UvTable t(2);
    addGroup(t, 4, 55000, 10);
    std::vector<Call> calls;
    mirvoSetProgressFunction(record, &calls);
    mirvoSetProgressFunction(nullptr, &calls);
    const Outcome r = convert(t, 1, dir.file("quiet.fits"), false, false);
    ASSERT_EQ(r.status, mirvoSUCCESS) << r.err;
    EXPECT_TRUE(calls.empty());
}

// ---- memory ----

long residentKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

// 200 000 rows of 16 channels: the whole records would take some 700 MB
// beyond the table's 44 MB. The child process converts it with the
// automatic slices and reports its peak resident size beyond what it held
// before the conversion (the table included).
TEST_F(SlicedConversion, PeakMemoryStaysWithinTheBoundBeyondTheTable) {
    if (sanitized) GTEST_SKIP() << "the address sanitizer's shadow and quarantine swell the peak";
    constexpr long boundKiB = 256L << 10;
    const std::string out = dir.file("large.fits");
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeEnds[0]);
        UvTable t(16);
        t.data.reserve(static_cast<std::size_t>(200000) * t.rowLength());
        while (t.nbRows() < 200000)
            addGroup(t, 4, 55000, static_cast<float>(t.nbRows()));
        const long before = residentKiB();
        mirvo::setConversionSliceRows(-1);
        std::FILE *devnull = std::freopen("/dev/null", "w", stderr);
        (void)devnull;
        const int rows = t.nbRows(), length = t.rowLength(), axis = 0;
        const double centre[3] = {0, 0, 0}, ra = 0.1, dec = 0.2, refChannel = 1, refValue = 2.0,
                     step = 0.01;
        const float equinox = 2000.0f, expTime = 1.0f;
        const int status = do_conversion_uvt_oifits_(
            t.data.data(), &length, &rows, "BIG", centre, &ra, &dec, &equinox, "HD 2", "NONE",
            &axis, &refChannel, &refValue, &step, &expTime, adf.c_str(), out.c_str());
        struct rusage usage {};
        ::getrusage(RUSAGE_SELF, &usage);
        const long report[3] = {status, before, usage.ru_maxrss};
        const ssize_t written = ::write(pipeEnds[1], report, sizeof report);
        ::_exit(written == sizeof report ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    long report[3] = {};
    const ssize_t got = ::read(pipeEnds[0], report, sizeof report);
    ::close(pipeEnds[0]);
    int childStatus = 0;
    ::waitpid(child, &childStatus, 0);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof report));
    ASSERT_TRUE(WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0);
    EXPECT_EQ(report[0], mirvoSUCCESS);
    const long tableKiB = 200000L * (7 + 3 * 16) * 4 / 1024;
    EXPECT_GE(report[1], tableKiB);
    EXPECT_LE(report[2] - report[1], boundKiB)
        << "peak " << report[2] << " KiB, before the conversion " << report[1] << " KiB";
}

} // namespace
