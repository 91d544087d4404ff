// Bad input to the conversion: Array Description Files of every size and
// content, rows holding NaN, infinities and station numbers of any value,
// counts and lengths at the limits of int, and outputs that cannot be
// written. Every case ends with its documented result and its message, and
// whatever stood at the output path before is still there unless a new
// file replaced it.

#include "support/badinput_support.h"
#include "support/conversion_support.h"

#include "mirvo/conversion.h"

#include <fitsio.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using badinput::contains;
using badinput::entries;
using badinput::readFile;
using badinput::writeFile;
using convtest::FitsFile;
using convtest::TempDir;

const float nan = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();
const char previous[] = "previous contents";

const char fourStations[] = "S1  0.0 0.0 0.0\nS2  40.0 0.0 0.0\nS3  0.0 60.0 0.0\n"
                            "S4  -30.0 -20.0 5.0\n";

// One row of one channel: u v w date time station1 station2 re im weight.
struct Row {
    float u = 10, v = -5, date = 55000, time = 100, s1 = 1, s2 = 2;
    float re = 0.9f, im = 0.1f, weight = 0.02f;
};

std::vector<float> table(const std::vector<Row> &rows) {
    std::vector<float> t;
    for (const Row &r : rows)
        t.insert(t.end(), {r.u, r.v, 0.0f, r.date, r.time, r.s1, r.s2, r.re, r.im, r.weight});
    return t;
}

struct Outcome {
    int status;
    std::string err;
};

Outcome convert(const float *uv, int rowLength, int nbRows, const std::string &adf,
                const std::string &out) {
    const double centre[3] = {0, 0, 0};
    const double ra = 0.5, dec = -0.5, refChannel = 1, refValue = 2.2, increment = 0.01;
    const float equinox = 2000, expTime = 1;
    const int axis = 0;
    testing::internal::CaptureStderr();
    const int status = do_conversion_uvt_oifits_(
        uv, &rowLength, &nbRows, "ARRAY", centre, &ra, &dec, &equinox, "TARGET", "NONE", &axis,
        &refChannel, &refValue, &increment, &expTime, adf.c_str(), out.c_str());
    return {status, testing::internal::GetCapturedStderr()};
}

Outcome convert(const std::vector<Row> &rows, const std::string &adf, const std::string &out) {
    const std::vector<float> t = table(rows);
    return convert(t.data(), 10, static_cast<int>(rows.size()), adf, out);
}

// The cells of a double column as stored: CFITSIO's null check, which
// takes infinities for nulls too, is left off.
std::vector<double> storedDoubles(const std::string &path, const char *table, const char *column) {
    fitsfile *f = nullptr;
    int status = 0, col = 0;
    long rows = 0;
    fits_open_diskfile(&f, path.c_str(), READONLY, &status);
    fits_movnam_hdu(f, BINARY_TBL, const_cast<char *>(table), 0, &status);
    fits_get_colnum(f, CASEINSEN, const_cast<char *>(column), &col, &status);
    fits_get_num_rows(f, &rows, &status);
    std::vector<double> values(static_cast<std::size_t>(rows > 0 ? rows : 0));
    double noNull = 0;
    if (rows > 0)
        fits_read_col(f, TDOUBLE, col, 1, 1, rows, &noNull, values.data(), nullptr, &status);
    int ignored = 0;
    fits_close_file(f, &ignored);
    if (status != 0) ADD_FAILURE() << "reading " << table << " " << column << ": " << status;
    return values;
}

std::string writeFailure(const std::string &out) {
    return "mirvoMergeOiFitsFiles(): Error writing output file '" + out + "'\n";
}

class BadInput : public testing::Test {
  protected:
    void SetUp() override {
        adf = dir.file("array.adf");
        out = dir.file("out.fits");
        writeFile(adf, fourStations);
    }
    // The output path holds an old file, and nothing else is in the folder
    // but the array file.
    void keepPrevious() { writeFile(out, previous); }
    void expectPreviousKept(const std::string &what) {
        EXPECT_EQ(readFile(out), previous) << what;
        EXPECT_EQ(entries(dir.file("")).size(), 2u) << what;
    }

    TempDir dir;
    std::string adf;
    std::string out;
};

// ---- Array Description Files ----

// Every piece of at most 255 bytes is a station; the STA_INDEX column holds
// 16-bit numbers, so a file of more than 32767 pieces cannot be written.
TEST_F(BadInput, ArrayDescriptionFilesOfEverySize) {
    struct Case {
        const char *name;
        std::function<void(const std::string &)> make;
        bool written;
        long stations;
    };
    const Case cases[] = {
        {"empty", [](const std::string &p) { writeFile(p, ""); }, true, 0},
        {"32767 empty lines", [](const std::string &p) { writeFile(p, std::string(32767, '\n')); },
         true, 32767},
        {"32768 empty lines", [](const std::string &p) { writeFile(p, std::string(32768, '\n')); },
         false, 0},
        {"64 MiB of NUL bytes, no line end",
         [](const std::string &p) {
             writeFile(p, "");
             ASSERT_EQ(::truncate(p.c_str(), 64L << 20), 0);
         },
         false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.make(adf);
        keepPrevious();
        const Outcome r = convert({Row{}}, adf, out);
        EXPECT_TRUE(contains(r.err, "Opening Array Description File " + adf + "\n")) << r.err;
        if (!c.written) {
            EXPECT_EQ(r.status, mirvoFAILURE);
            EXPECT_TRUE(contains(r.err, "mirvoWriteOiArray(): stationIndex - datatype conversion "
                                        "overflow\n"))
                << r.err;
            EXPECT_TRUE(contains(r.err, writeFailure(out))) << r.err;
            expectPreviousKept(c.name);
            continue;
        }
        ASSERT_EQ(r.status, mirvoSUCCESS) << r.err;
        FitsFile f(out);
        f.select("OI_ARRAY");
        const std::vector<int> index = f.ints("STA_INDEX");
        if (c.stations == 0) {
            // The table is declared with one row, which no station fills.
            ASSERT_LE(f.rows(), 1);
            for (int i : index)
                EXPECT_EQ(i, 0);
        } else {
            ASSERT_EQ(f.rows(), c.stations);
            EXPECT_EQ(index.front(), 1);
            EXPECT_EQ(index.back(), c.stations);
        }
    }
}

// ---- Rows ----

// NaN and infinities are no reason to refuse a table: they are written as
// they are (a weight of -inf, being below 0, becomes an error of 1), and a
// first date that is not a number leaves DATE-OBS empty.
TEST_F(BadInput, NonFiniteCoordinatesDatesAndWeightsAreWrittenAsGiven) {
    Row nanCoordinates;
    nanCoordinates.u = nan;
    nanCoordinates.v = inf;
    nanCoordinates.weight = nan;
    Row infWeight;
    infWeight.time = 101;
    infWeight.u = -inf;
    infWeight.weight = inf;
    Row minusInfWeight;
    minusInfWeight.time = nan;
    minusInfWeight.weight = -inf;
    const Outcome r = convert({nanCoordinates, infWeight, minusInfWeight}, adf, out);
    ASSERT_EQ(r.status, mirvoSUCCESS) << r.err;
    const std::vector<double> u = storedDoubles(out, "OI_VIS2", "UCOORD");
    const std::vector<double> v = storedDoubles(out, "OI_VIS2", "VCOORD");
    const std::vector<double> error = storedDoubles(out, "OI_VIS2", "VIS2ERR");
    const std::vector<double> time = storedDoubles(out, "OI_VIS2", "TIME");
    ASSERT_EQ(u.size(), 3u);
    EXPECT_TRUE(std::isnan(u[0]));
    EXPECT_EQ(v[0], std::numeric_limits<double>::infinity());
    EXPECT_EQ(u[1], -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(error[0]));
    EXPECT_EQ(error[1], std::numeric_limits<double>::infinity());
    EXPECT_EQ(error[2], 1.0);
    EXPECT_EQ(time[0], 100.0);
    EXPECT_EQ(time[1], 101.0);
    EXPECT_TRUE(std::isnan(time[2]));

    struct DateCase {
        const char *name;
        float date;
    };
    for (const DateCase &c : {DateCase{"NaN", nan}, DateCase{"infinite", inf},
                              DateCase{"beyond any calendar", 3.0e9f}}) {
        SCOPED_TRACE(c.name);
        Row first;
        first.date = c.date;
        Row second;
        second.time = 200;
        const Outcome d = convert({first, second}, adf, out);
        ASSERT_EQ(d.status, mirvoSUCCESS) << d.err;
        FitsFile g(out);
        g.selectPrimary();
        EXPECT_EQ(g.keyword("DATE-OBS"), "");
        const std::vector<double> mjd = storedDoubles(out, "OI_VIS2", "MJD");
        if (std::isnan(c.date))
            EXPECT_TRUE(std::isnan(mjd[0]));
        else
            EXPECT_EQ(mjd[0], 100.0 / 86400.0 + static_cast<double>(c.date));
        EXPECT_EQ(mjd[1], 200.0 / 86400.0 + 55000.0);
    }
}

// Station numbers are not checked against the array (a conversion without
// any array file is allowed); they are written as truncated ints, NaN as 0,
// while they fit the 16-bit STA_INDEX column. Beyond it the save fails.
TEST_F(BadInput, StationNumbersOfAnyValue) {
    struct Case {
        float station;
        bool written;
        int index;
    };
    const Case cases[] = {
        {0, true, 0},       {-3, true, -3},       {9, true, 9},           {2.9f, true, 2},
        {nan, true, 0},     {32767, true, 32767}, {-32768, true, -32768}, {32768, false, 0},
        {-32769, false, 0}, {3.0e9f, false, 0},   {-inf, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.station);
        keepPrevious();
        Row row;
        row.s2 = c.station;
        const Outcome r = convert({row}, adf, out);
        if (!c.written) {
            EXPECT_EQ(r.status, mirvoFAILURE);
            EXPECT_TRUE(contains(r.err, "mirvoWriteOiVis2(): stationIndex - datatype conversion "
                                        "overflow\n"))
                << r.err;
            EXPECT_TRUE(contains(r.err, writeFailure(out))) << r.err;
            expectPreviousKept("station beyond the column");
            continue;
        }
        ASSERT_EQ(r.status, mirvoSUCCESS) << r.err;
        FitsFile f(out);
        f.select("OI_VIS2");
        EXPECT_EQ(f.ints("STA_INDEX"), (std::vector<int>{1, c.index}));
    }
}

// ---- Counts and lengths ----

TEST_F(BadInput, RowCountsAndLengthsAtTheLimitsOfInt) {
    const std::vector<float> t = table({Row{}, Row{}, Row{}});
    struct Case {
        const char *name;
        bool withTable;
        int rowLength;
        int nbRows;
        std::string message;
    };
    const std::string refused = "do_conversion_uvt_oifits_(): ";
    const Case cases[] = {
        {"smallest row length", true, INT_MIN, 3,
         refused + "row length -2147483648 cannot hold the 7 leading values and one channel, "
                   "no file written\n"},
        {"smallest row count", true, 10, INT_MIN,
         refused + "negative row count -2147483648, no file written\n"},
        {"largest row count without a table", false, 10, INT_MAX,
         refused + "no UV table for 2147483647 rows, no file written\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        keepPrevious();
        const Outcome r =
            convert(c.withTable ? t.data() : nullptr, c.rowLength, c.nbRows, adf, out);
        EXPECT_EQ(r.status, mirvoFAILURE);
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        expectPreviousKept(c.name);
    }
}

// An empty table is refused before any per-channel record is allocated:
// with a row length of INT_MAX those would take some 5.7 GB. Run in a
// child, whose peak memory is measured, so that a relapse cannot take the
// whole test run down.
TEST_F(BadInput, EmptyTableWithTheLargestRowLengthCostsNoMemory) {
    const std::vector<float> t = table({Row{}});
    for (const float *uv : {static_cast<const float *>(nullptr), t.data()}) {
        SCOPED_TRACE(uv ? "a table" : "no table");
        keepPrevious();
        struct rusage self {};
        ::getrusage(RUSAGE_SELF, &self);
        const badinput::ChildOutcome child = badinput::inChild([&] {
            const Outcome r = convert(uv, INT_MAX, 0, adf, out);
            std::fputs(r.err.c_str(), stdout);
            return r.status;
        });
        ASSERT_TRUE(child.exited) << child.output;
        EXPECT_EQ(child.code, mirvoFAILURE) << child.output;
        EXPECT_TRUE(contains(child.output, "Found only 1 telescope, exiting\n")) << child.output;
        EXPECT_LT(child.peakKb, self.ru_maxrss + 256 * 1024) << child.output;
        expectPreviousKept("empty table");
    }
}

// ---- Outputs that cannot be written ----

// A device or a FIFO at the output path is refused: the file built beside
// it must not be renamed over it.
TEST_F(BadInput, SpecialFilesAtTheOutputPathAreLeftAlone) {
    struct Case {
        const char *name;
        std::string path;
        mode_t type;
    };
    std::vector<Case> cases;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    cases.push_back({"FIFO", fifo, S_IFIFO});
    // As root a private copy of /dev/full stands in for it, which a fault
    // would destroy instead of the machine's own.
    const std::string device = dir.file("full");
    if (::geteuid() != 0)
        cases.push_back({"/dev/full", "/dev/full", S_IFCHR});
    else if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0)
        cases.push_back({"a full device", device, S_IFCHR});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> before = entries(dir.file(""));
        const Outcome r = convert({Row{}}, adf, c.path);
        EXPECT_EQ(r.status, mirvoFAILURE);
        EXPECT_TRUE(contains(r.err, writeFailure(c.path))) << r.err;
        struct stat st;
        ASSERT_EQ(::lstat(c.path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & S_IFMT, c.type);
        EXPECT_EQ(entries(dir.file("")).size(), before.size());
    }
}

// Run as the user nobody when the tests run as root, for whom permissions
// do not bind.
TEST_F(BadInput, FolderWithoutWritePermission) {
    const bool root = ::geteuid() == 0;
    if (root && !badinput::childCanBecomeNobody())
        GTEST_SKIP() << "running as root and unable to become the user nobody";
    const std::string locked = dir.file("locked");
    ASSERT_EQ(::mkdir(locked.c_str(), 0755), 0);
    const std::string old = locked + "/old.fits", fresh = locked + "/new.fits";
    writeFile(old, previous);
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    ASSERT_EQ(::chmod(dir.file("").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(adf.c_str(), 0644), 0);

    for (const std::string &path : {old, fresh}) {
        SCOPED_TRACE(path);
        const badinput::ChildOutcome child = badinput::inChild([&] {
            if (root && !badinput::becomeNobody()) return 99;
            const Outcome r = convert({Row{}}, adf, path);
            std::fputs(r.err.c_str(), stdout);
            return r.status;
        });
        ASSERT_TRUE(child.exited);
        EXPECT_EQ(child.code, mirvoFAILURE) << child.output;
        EXPECT_TRUE(contains(child.output, writeFailure(path))) << child.output;
    }
    EXPECT_EQ(readFile(old), previous);
    EXPECT_FALSE(badinput::exists(fresh));
    EXPECT_EQ(entries(locked), std::vector<std::string>{"old.fits"});
    ::chmod(locked.c_str(), 0755);
}

// A file system that fills up during the save: a tmpfs of 64 kB of its own
// in a private mount namespace, which needs root.
TEST_F(BadInput, FullDevice) {
    if (!badinput::childCanMount())
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root and a private mount "
                        "namespace)";
    const std::string small = dir.file("small");
    ASSERT_EQ(::mkdir(small.c_str(), 0755), 0);
    // About 200 kB of OI_VIS2: far more than the device holds.
    std::vector<Row> rows(2000);
    for (std::size_t r = 0; r < rows.size(); ++r)
        rows[r].time = 100.0f + static_cast<float>(r);
    std::string report;
    const badinput::ChildOutcome child = badinput::inChild([&] {
        const std::string why = badinput::mountSmallFileSystem(small, 64);
        if (!why.empty()) return 90;
        const std::string target = small + "/out.fits";
        writeFile(target, previous);
        const Outcome r = convert(rows, adf, target);
        std::fputs(r.err.c_str(), stdout);
        if (r.status != mirvoFAILURE) return 91;
        if (!contains(r.err, writeFailure(target))) return 92;
        if (readFile(target) != previous) return 93;
        if (entries(small) != std::vector<std::string>{"out.fits"}) return 94;
        return 0;
    });
    ASSERT_TRUE(child.exited) << child.output;
    EXPECT_EQ(child.code, 0) << child.output;
    EXPECT_TRUE(contains(child.output, "mirvoSaveOiFile(): ")) << child.output;
}

} // namespace
