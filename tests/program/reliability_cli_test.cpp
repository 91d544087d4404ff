// The program's reliability: inputs it must never overwrite, bytes and
// sizes it must refuse in one line, files cut short, points a fit leaves
// out, and what an interrupted run leaves behind (nothing). Every fixture
// is a copy of the bundled examples, mutated here.

#include "support/badinput_support.h"
#include "support/temp_dir.h"

#include <fitsio.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using badinput::contains;
using badinput::readFile;
using badinput::runProgram;
using badinput::writeFile;

const std::string program = MIRVO_CLI_PROGRAM;

// An observation for `simulate --like`: only the source and the instrument.
const char likeObservation[] = "[instrument]\nname = \"NONE\"\n\n"
                               "[[source]]\nkind = \"binary\"\nflux = 1.0\nratio = 0.4\n"
                               "separation = 6.5\npa = 70.0\n";

class Reliability : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        shared = new mirvo_test::TempDir("mirvo-reliability");
        for (const char *name :
             {"binary4.toml", "array4.adf", "table4.uvt", "convert.toml", "binary4_fit.toml"})
            fs::copy_file(fs::path(MIRVO_EXAMPLES_DIR) / name, shared->path() / name);
        writeFile(shared->file("like.toml"), likeObservation);
        const badinput::ProgramOutcome made = runProgram(
            {program, "simulate", shared->file("binary4.toml"), "-o", shared->file("data.fits")});
        ASSERT_EQ(made.status, 0) << made.err;
    }
    static void TearDownTestSuite() {
        delete shared;
        shared = nullptr;
    }
    void SetUp() override {
        for (const auto &entry : fs::directory_iterator(shared->path()))
            fs::copy_file(entry.path(), dir.path() / entry.path().filename());
    }
    std::string path(const std::string &name) const { return dir.file(name); }

    static mirvo_test::TempDir *shared;
    mirvo_test::TempDir dir{"mirvo-reliability-case"};
};

mirvo_test::TempDir *Reliability::shared = nullptr;

TEST_F(Reliability, AnOutputThatIsAnInputIsRefusedBeforeAnythingIsWritten) {
    // Links to the data file: the same file under other names.
    fs::create_symlink(path("data.fits"), path("link.fits"));
    fs::create_hard_link(path("data.fits"), path("hard.fits"));
    fs::create_directory(path("sub"));
    struct Case {
        std::vector<std::string> args; // after the program; "@x" is path("x")
        const char *destroyed;         // the input that must stay as it was
    };
    const Case cases[] = {
        {{"simulate", "@binary4.toml", "-o", "@binary4.toml"}, "binary4.toml"},
        {{"simulate", "@binary4.toml", "-o", "@array4.adf"}, "array4.adf"},
        {{"simulate", "@like.toml", "--like", "@data.fits", "-o", "@data.fits"}, "data.fits"},
        {{"simulate", "@like.toml", "--like", "@data.fits", "-o", "@like.toml"}, "like.toml"},
        {{"simulate", "@like.toml", "--like", "@data.fits", "--adf", "@array4.adf", "-o",
          "@array4.adf"},
         "array4.adf"},
        {{"simulate", "@like.toml", "--like", "@link.fits", "-o", "@hard.fits"}, "data.fits"},
        {{"fit", "@data.fits", "-m", "@binary4_fit.toml", "--simulate", "@data.fits"}, "data.fits"},
        {{"fit", "@data.fits", "-m", "@binary4_fit.toml", "--json", "@link.fits"}, "data.fits"},
        {{"fit", "@data.fits", "-m", "@binary4_fit.toml", "-o", "@binary4_fit.toml"},
         "binary4_fit.toml"},
        {{"fit", "@data.fits", "-m", "@binary4_fit.toml", "-o", "@sub/../binary4_fit.toml"},
         "binary4_fit.toml"},
        {{"adf", "@data.fits", "-o", "@data.fits"}, "data.fits"},
        {{"adf", "@link.fits", "-o", "@hard.fits"}, "data.fits"},
        {{"convert", "@table4.uvt", "-c", "@convert.toml", "-o", "@table4.uvt"}, "table4.uvt"},
        {{"convert", "@table4.uvt", "-c", "@convert.toml", "-o", "@convert.toml"}, "convert.toml"},
        {{"convert", "@table4.uvt", "-c", "@convert.toml", "-o", "@array4.adf"}, "array4.adf"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {program};
        std::string shown;
        for (const std::string &a : c.args) {
            args.push_back(a[0] == '@' ? path(a.substr(1)) : a);
            shown += " " + a;
        }
        SCOPED_TRACE(shown);
        const std::string before = readFile(path(c.destroyed));
        const badinput::ProgramOutcome r = runProgram(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(contains(r.err, "is the same file as")) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(readFile(path(c.destroyed)), before);
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    // Two outputs of one fit are one file too.
    const badinput::ProgramOutcome both =
        runProgram({program, "fit", path("data.fits"), "-m", path("binary4_fit.toml"), "--json",
                    path("best.toml"), "-o", path("best.toml")});
    EXPECT_EQ(both.status, 2) << both.err;
    EXPECT_FALSE(badinput::exists(path("best.toml")));
}

} // namespace

// The example observation with one piece of its text replaced.
std::string mutated(const std::string &text, const std::string &from, const std::string &to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.substr(0, at) + to + text.substr(at + from.size());
}

TEST_F(Reliability, NamesAndNoiseThatWouldBeWrittenMangledOrNullAreRefusedWithTheKey) {
    const std::string example = readFile(path("binary4.toml"));
    struct Case {
        const char *from, *to; // in binary4.toml
        const char *key;       // the message names it
    };
    const Case cases[] = {
        {"name = \"DEMO4\"", "name = \"D\xc3\x89MO4\"", "array.name"},
        {"name = \"DEMO4\"", "name = \"DEMO\xc3\xa9\"", "array.name"},
        {"name = \"HD 000001\"", "name = \"HD\\u0000X\"", "target.name"},
        {"name = \"HD 000001\"", "name = \"HD\\tX\"", "target.name"},
        {"name = \"DEMO\" ", "name = \"D\xc3\x89MO\" ", "instrument.name"},
        {"teldiam = 1.8", "teldiam = 0", "noise.teldiam"},
        {"teldiam = 1.8", "teldiam = -2.0", "noise.teldiam"},
        {"integration_time = 60.0", "integration_time = 1e-300", "instrument.integration_time"},
        {"objectmag = 4.5", "objectmag = 1e30", "noise.objectmag"},
        {"dit = 0.05", "dit = 1e-30", "noise.dit"},
        {"totalobstime = 60.0", "totalobstime = 1e-20", "noise.totalobstime"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.to);
        writeFile(path("bad.toml"), mutated(example, c.from, c.to));
        const badinput::ProgramOutcome r =
            runProgram({program, "simulate", path("bad.toml"), "-o", path("bad.fits")});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(contains(r.err, c.key)) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(badinput::exists(path("bad.fits")));
    }
    // A station name of the array file is written to OI_ARRAY as well.
    writeFile(path("array4.adf"), mutated(readFile(path("array4.adf")), "N2  ",
                                          "N\xe9"
                                          "2 "));
    const badinput::ProgramOutcome station =
        runProgram({program, "simulate", path("binary4.toml"), "-o", path("bad.fits")});
    EXPECT_EQ(station.status, 2) << station.err;
    EXPECT_TRUE(contains(station.err, "array4.adf:")) << station.err;
    EXPECT_TRUE(contains(station.err, "printable ASCII")) << station.err;

    fs::copy_file(shared->path() / "array4.adf", path("array4.adf"),
                  fs::copy_options::overwrite_existing);

    // convert: an MJD no observation has.
    writeFile(path("late.uvt"),
              mutated(readFile(path("table4.uvt")), "60776  3600  1 2", "3e38  3600  1 2"));
    const badinput::ProgramOutcome late =
        runProgram({program, "convert", path("late.uvt"), "-c", path("convert.toml"), "-o",
                    path("late.fits")});
    EXPECT_EQ(late.status, 2) << late.err;
    EXPECT_TRUE(contains(late.err, "not an MJD")) << late.err;
}

// Replaces the byte `offset` bytes into the first `marker` of a file.
void setByte(const std::string &file, const std::string &marker, std::size_t offset,
             unsigned char byte) {
    std::string bytes = readFile(file);
    const std::size_t at = bytes.find(marker);
    ASSERT_NE(at, std::string::npos) << marker;
    bytes[at + offset] = static_cast<char>(byte);
    writeFile(file, bytes);
}

// Whether a text is valid UTF-8, checked apart from the code under test.
bool validUtf8(const std::string &text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t n = c < 0x80         ? 1
                              : (c >> 5) == 6  ? 2
                              : (c >> 4) == 14 ? 3
                              : (c >> 3) == 30 ? 4
                                               : 0;
        if (n == 0 || i + n > text.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2) return false;
        i += n;
    }
    return true;
}

TEST_F(Reliability, BytesThatAreNotUtf8AreShownEscapedAndNeverAbort) {
    // A target name with byte 0xE8, and a data file whose name has 0xFF.
    fs::copy_file(path("data.fits"), path("bad.fits"));
    setByte(path("bad.fits"), "HD 000001", 1, 0xe8);
    fs::copy_file(path("data.fits"), path("d\xff.fits"));
    for (const char *file : {"bad.fits", "d\xff.fits"}) {
        SCOPED_TRACE(file);
        const badinput::ProgramOutcome info = runProgram({program, "info", path(file)});
        EXPECT_EQ(info.status, 0) << info.err;
        EXPECT_TRUE(validUtf8(info.out)) << info.out;
        const badinput::ProgramOutcome fitted =
            runProgram({program, "fit", path(file), "-m", path("binary4_fit.toml"), "--json",
                        path("fit.json"), "--max-iterations", "5"});
        EXPECT_TRUE(fitted.status == 0 || fitted.status == 1) << fitted.err;
        EXPECT_TRUE(validUtf8(fitted.out)) << fitted.out;
        const std::string json = readFile(path("fit.json"));
        EXPECT_TRUE(validUtf8(json));
        EXPECT_TRUE(contains(json, "\"converged\"")) << json;
    }
    const badinput::ProgramOutcome report = runProgram({program, "info", path("bad.fits")});
    EXPECT_TRUE(contains(report.out, "H\\xe8 000001")) << report.out;
}

TEST_F(Reliability, InputsThatAreNotRegularFilesOrTooLargeAreRefusedWithTheFileNamed) {
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
    // Sparse: a size past the limit costs no disk.
    { std::ofstream(path("huge.toml")); }
    fs::resize_file(path("huge.toml"), (std::uintmax_t{1} << 30) + 1);
    const std::string model = path("binary4_fit.toml");
    for (const std::string &bad : {std::string("/dev/zero"), path("fifo"), path("huge.toml")}) {
        const std::vector<std::vector<std::string>> runs = {
            {"simulate", bad, "-o", path("x.fits")},
            {"simulate", path("like.toml"), "--like", bad, "-o", path("x.fits")},
            {"simulate", path("like.toml"), "--like", path("data.fits"), "--adf", bad, "-o",
             path("x.fits")},
            {"fit", path("data.fits"), "-m", bad},
            {"fit", bad, "-m", model},
            {"convert", bad, "-c", path("convert.toml"), "-o", path("x.fits")},
            {"convert", bad, "--row-length", "10", "-c", path("convert.toml"), "-o",
             path("x.fits")},
            {"convert", path("table4.uvt"), "-c", bad, "-o", path("x.fits")},
            {"info", bad},
        };
        for (const std::vector<std::string> &run : runs) {
            std::vector<std::string> args = {program};
            args.insert(args.end(), run.begin(), run.end());
            SCOPED_TRACE(run[0] + " " + bad);
            const badinput::ProgramOutcome r = runProgram(args);
            EXPECT_EQ(r.status, 2) << r.err;
            EXPECT_TRUE(contains(r.err, "mirvo: " + bad + ": ")) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_FALSE(badinput::exists(path("x.fits")));
        }
    }
}

TEST_F(Reliability, AFileCutShortIsReportedAsTruncatedWithTheHdu) {
    const std::string whole = readFile(path("data.fits"));
    ASSERT_EQ(whole.size() % 2880, 0u);
    // The HDUs' starts, found on the block boundaries; the last HDU is the
    // one the cuts in its padding fall into.
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < whole.size(); at += 2880)
        if (whole.compare(at, 9, at == 0 ? "SIMPLE  =" : "XTENSION=") == 0) starts.push_back(at);
    ASSERT_GE(starts.size(), 4u);
    struct Case {
        std::size_t size;
        std::string hdu; // named in the message
    };
    std::vector<Case> cases;
    for (std::size_t k : {1, 2, 7, 80, 2879})
        cases.push_back({starts.back() + k, "HDU " + std::to_string(starts.size())});
    for (std::size_t k : {1, 7})
        cases.push_back({starts[2] + k, "HDU 3"});
    for (std::size_t k : {1, 100})
        cases.push_back({whole.size() - k, "HDU " + std::to_string(starts.size())});
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes");
        writeFile(path("cut.fits"), whole.substr(0, c.size));
        for (const std::vector<std::string> &run :
             {std::vector<std::string>{"info", path("cut.fits")},
              {"fit", path("cut.fits"), "-m", path("binary4_fit.toml")},
              {"adf", path("cut.fits"), "-o", path("cut.adf")}}) {
            std::vector<std::string> args = {program};
            args.insert(args.end(), run.begin(), run.end());
            const badinput::ProgramOutcome r = runProgram(args);
            EXPECT_EQ(r.status, 2) << run[0] << ": " << r.err;
            EXPECT_TRUE(contains(r.err, path("cut.fits") + ": the file is truncated")) << r.err;
            EXPECT_TRUE(contains(r.err, c.hdu)) << r.err;
            EXPECT_TRUE(r.out.empty()) << r.out;
        }
    }
}

// Sets element `element` (from 1) of column `column` in row `row` (from 1)
// of table `extname`.
void setCell(const std::string &file, const char *extname, const char *column, long row,
             long element, double value) {
    fitsfile *f = nullptr;
    int status = 0, number = 0;
    fits_open_diskfile(&f, file.c_str(), READWRITE, &status);
    fits_movnam_hdu(f, BINARY_TBL, const_cast<char *>(extname), 0, &status);
    fits_get_colnum(f, CASEINSEN, const_cast<char *>(column), &number, &status);
    fits_write_col(f, TDOUBLE, number, row, element, 1, &value, &status);
    fits_close_file(f, &status);
    ASSERT_EQ(status, 0) << extname << " " << column;
}

TEST_F(Reliability, OneBadPointIsLeftOutAndCountedAndAFailedFitWritesNoResult) {
    struct Case {
        const char *extname, *column;
        long row, element;
        double value;
        const char *leftOut; // as the report gives it
    };
    const Case cases[] = {
        {"OI_VIS2", "UCOORD", 1, 1, 1e200, "v2 6"},
        {"OI_VIS2", "VCOORD", 2, 1, -1e30, "v2 6"},
        {"OI_VIS2", "VIS2ERR", 3, 2, 1e-300, "v2 1"},
        {"OI_VIS2", "VIS2ERR", 3, 2, 1e-9, "v2 1"},
        {"OI_T3", "U1COORD", 1, 1, 1e300, "t3phi 6"},
        {"OI_T3", "T3PHIERR", 1, 1, 1e-300, "t3phi 1"},
        {"OI_WAVELENGTH", "EFF_WAVE", 2, 1, 1e30, "v2 30, t3phi 15"},
        {"OI_WAVELENGTH", "EFF_WAVE", 2, 1, -2e-6, "v2 30, t3phi 15"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.column) + " " + std::to_string(c.value));
        fs::copy_file(path("data.fits"), path("bad.fits"), fs::copy_options::overwrite_existing);
        setCell(path("bad.fits"), c.extname, c.column, c.row, c.element, c.value);
        const badinput::ProgramOutcome r =
            runProgram({program, "fit", path("bad.fits"), "-m", path("binary4_fit.toml"), "-o",
                        path("best.toml")});
        EXPECT_EQ(r.status, 0) << r.err;
        // Nothing of the solver's own reaches the terminal: only the fit's
        // one-line warnings (the example's coarse grid of starts).
        std::istringstream errLines(r.err);
        for (std::string l; std::getline(errLines, l);)
            EXPECT_EQ(l.rfind("warning: ", 0), 0u) << l;
        EXPECT_TRUE(contains(
            r.out, "(left out, flagged, null or out of range: " + std::string(c.leftOut) + ")"))
            << r.out;
        EXPECT_TRUE(badinput::exists(path("best.toml")));
        fs::remove(path("best.toml"));
    }

    // A fit that does not converge leaves its model and simulation
    // unwritten, and says so in its JSON.
    const badinput::ProgramOutcome failed = runProgram(
        {program, "fit", path("data.fits"), "-m", path("binary4_fit.toml"), "--max-iterations", "1",
         "-o", path("best.toml"), "--simulate", path("best.fits"), "--json", path("fit.json")});
    EXPECT_EQ(failed.status, 1) << failed.err;
    // One line of its own beside the fit's warnings.
    std::size_t refusals = 0;
    std::istringstream failedLines(failed.err);
    for (std::string l; std::getline(failedLines, l);)
        if (l.rfind("warning: ", 0) != 0) ++refusals;
    EXPECT_EQ(refusals, 1u) << failed.err;
    EXPECT_TRUE(contains(failed.err, "not written")) << failed.err;
    EXPECT_FALSE(badinput::exists(path("best.toml")));
    EXPECT_FALSE(badinput::exists(path("best.fits")));
    const nlohmann::json json = nlohmann::json::parse(readFile(path("fit.json")));
    EXPECT_FALSE(json["converged"].get<bool>());
    EXPECT_FALSE(json["solver_reason"].get<std::string>().empty());
}

TEST_F(Reliability, ConvertRefusesABaselineTwiceInATimeGroupWithTheRows) {
    const std::string table = readFile(path("table4.uvt"));
    const std::string first = " -66.9  29.5  0.0  60776  3600  1 2   0.62  0.05  0.02\n";
    ASSERT_TRUE(contains(table, first));
    struct Case {
        const char *name;
        std::string again; // inserted after the group's first row
        const char *rows;  // the message names both
    };
    const Case cases[] = {
        {"the same row twice", first, "dup.uvt:4); "},
        {"its stations swapped", " 66.9 -29.5  0.0  60776  3600  2 1   0.62 -0.05  0.02\n",
         "dup.uvt:4); "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path("dup.uvt"), mutated(table, first, first + c.again));
        const badinput::ProgramOutcome r = runProgram({program, "convert", path("dup.uvt"), "-c",
                                                       path("convert.toml"), "-o", path("d.fits")});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(contains(r.err, path("dup.uvt") + ":5: baseline 1-2 again in one time group"))
            << r.err;
        EXPECT_TRUE(contains(r.err, c.rows)) << r.err;
        EXPECT_FALSE(badinput::exists(path("d.fits")));
    }
}

TEST_F(Reliability, AnArrayOfMoreStationsThanTheFileCanNumberIsRefusedAtItsLines) {
    // Names of four base-36 digits, all different.
    const auto array = [](int stations) {
        std::string text;
        for (int k = 0; k < stations; ++k) {
            std::string name(4, '0');
            for (int d = 3, n = k; d >= 0; --d, n /= 36)
                name[d] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[n % 36];
            text += name + " " + std::to_string(k % 100) + " " + std::to_string(k / 100) + " 0\n";
        }
        return text;
    };
    const std::string observation = mutated(
        mutated(readFile(path("binary4.toml")), "file = \"array4.adf\"", "file = \"big.adf\""),
        "stations = [\"N1\", \"N2\", \"N3\", \"N4\"]", "stations = [2, 3, 102]");
    writeFile(path("big.toml"), observation);
    struct Case {
        int stations;
        int status;
    };
    for (const Case &c : {Case{32768, 2}, Case{40000, 2}, Case{32767, 0}}) {
        SCOPED_TRACE(c.stations);
        writeFile(path("big.adf"), array(c.stations));
        const badinput::ProgramOutcome r =
            runProgram({program, "simulate", path("big.toml"), "-o", path("big.fits")});
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status != 0) {
            EXPECT_TRUE(
                contains(r.err, path("big.adf") + ":32768: more than 32767 stations (lines)"))
                << r.err;
        }
    }
}

// The names in `folder` that begin as the program's temporaries do.
std::vector<std::string> temporaries(const std::string &folder) {
    std::vector<std::string> found;
    for (const std::string &name : badinput::entries(folder))
        if (name.rfind(".mirvo-", 0) == 0) found.push_back(name);
    return found;
}

TEST_F(Reliability, AnInterruptedRunLeavesNothingAndOldTemporariesAreSwept) {
    // A simulation of several gigabytes: still writing when the signal
    // comes.
    std::string big = readFile(path("binary4.toml"));
    big = mutated(big, "channels = 6", "channels = 20000");
    big = mutated(big, "step = 0.04 ", "step = 0.00001 ");
    big = mutated(big, "step = 1.0 }", "step = 0.01 }");
    writeFile(path("big.toml"), big);
    fs::create_directory(path("out"));
    // Under valgrind, which follows the program into the child, the
    // simulation takes minutes to reach its file: the signals are sent only
    // to a program running at its own speed.
    const bool slowed = MIRVO_UNDER_VALGRIND();
    if (slowed) std::printf("skipped the interrupted runs: the program runs under valgrind\n");
    for (const int signal : {SIGINT, SIGTERM}) {
        if (slowed) break;
        SCOPED_TRACE(signal);
        std::fflush(nullptr);
        const pid_t child = ::fork();
        if (child == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execl(program.c_str(), program.c_str(), "simulate", path("big.toml").c_str(), "-o",
                    path("out/big.fits").c_str(), "-q", static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ASSERT_GT(child, 0);
        // Signalled once the conversion has begun its file.
        bool started = false;
        for (int k = 0; k < 400 && !started; ++k) {
            started = !temporaries(path("out")).empty();
            if (!started) ::usleep(25000);
        }
        EXPECT_TRUE(started);
        ::kill(child, signal);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_TRUE(temporaries(path("out")).empty()) << temporaries(path("out"))[0];
        EXPECT_FALSE(badinput::exists(path("out/big.fits")));
    }

    // What a killed run left: swept by the next run there once a day old.
    fs::create_directory(path("out/.mirvo-1-old"));
    writeFile(path("out/.mirvo-1-old/oifits.tmp"), "partial");
    writeFile(path("out/.mirvo-2-old.fits"), "partial");
    fs::create_directory(path("out/.mirvo-3-young"));
    writeFile(path("out/.mirvo-3-young/oifits.tmp"), "partial");
    const auto twoDaysAgo = fs::file_time_type::clock::now() - std::chrono::hours(48);
    for (const char *name :
         {"out/.mirvo-1-old/oifits.tmp", "out/.mirvo-1-old", "out/.mirvo-2-old.fits"})
        fs::last_write_time(path(name), twoDaysAgo);
    const badinput::ProgramOutcome next =
        runProgram({program, "adf", path("data.fits"), "-o", path("out/array.adf")});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(temporaries(path("out")), std::vector<std::string>{".mirvo-3-young"});
}
