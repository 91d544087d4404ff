// Bad input to the mirvo program: array files, UV tables and outputs that
// it must refuse with one line and exit status 2 (1 when the library's
// conversion itself fails), leaving an existing output file as it was.

#include "support/badinput_support.h"
#include "support/temp_dir.h"

#include "app/adf.h"

#include <fitsio.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using badinput::contains;
using badinput::entries;
using badinput::ProgramOutcome;
using badinput::readFile;
using badinput::writeFile;

const char previous[] = "previous contents";

// The bytes of a literal, NUL bytes inside included, its terminator left out.
template <std::size_t N> std::string bytes(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

std::string littleEndian(const std::vector<float> &values) {
    std::string bytes;
    for (float v : values) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        for (int k = 0; k < 4; ++k)
            bytes.push_back(static_cast<char>((bits >> (8 * k)) & 0xff));
    }
    return bytes;
}

class BadInputProgram : public testing::Test {
  protected:
    void SetUp() override {
        dir = scratch.path().string();
        ::chmod(dir.c_str(), 0755);
        out = path("out.fits");
        writeFile(path("three.uvt"), "0 0 0 60000 10 1 2 1 0 1\n"
                                     "0 0 0 60000 10 1 3 1 0 1\n"
                                     "0 0 0 60000 10 2 3 1 0 1\n");
    }
    std::string path(const std::string &name) const { return dir + "/" + name; }

    // `mirvo convert TABLE -o OUTPUT` with the array, target and spectrum
    // given as options.
    std::vector<std::string> convertArgs(const std::string &table, const std::string &adf,
                                         const std::string &output) const {
        return {MIRVO_CLI_PROGRAM,
                "convert",
                table,
                "-o",
                output,
                "--adf",
                adf,
                "--array-name",
                "A",
                "--target",
                "t",
                "--ra",
                "0",
                "--dec",
                "0",
                "--array-center",
                "1899652.403,-5121687.306,-3286149.742",
                "--ref-wavelength",
                "2.2"};
    }

    // One line on standard error, with the given text, and the old file
    // still at the output path.
    void expectRefused(const ProgramOutcome &r, int status, const std::string &text) {
        EXPECT_EQ(r.status, status) << r.err;
        EXPECT_TRUE(contains(r.err, "mirvo: ")) << r.err;
        EXPECT_TRUE(contains(r.err, text)) << r.err;
        if (status == 2) {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
        EXPECT_EQ(readFile(out), previous);
    }

    const mirvo_test::TempDir scratch{"mirvo-badinput-cli"};
    std::string dir;
    std::string out;
    const std::string adf4 = std::string(MIRVO_EXAMPLES_DIR) + "/array4.adf";
};

// The program numbers and places the stations as the library does. A NUL
// byte after a station's name ends the name but not the line: the
// coordinates after it are read by both (the program once refused such a
// station as having none).
TEST_F(BadInputProgram, StationsAfterNulBytesAreReadAsTheLibraryReadsThem) {
    struct Case {
        std::string bytes;
        const char *name;
        int coordinates;
        double xyz[3];
    };
    const Case cases[] = {
        {bytes("N1\0\0 1 2 3\n"), "N1", 3, {1, 2, 3}},
        {bytes("N2  4\0 5 6\n"), "N2", 1, {4, 0, 0}},
        {"N3  0x 2 3\n", "N3", 0, {0, 0, 0}},
        {"N4  -1.5e2 +2 .5\n", "N4", 3, {-150, 2, 0.5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<mirvo::app::Station> s = mirvo::app::parseArrayDescription(c.bytes);
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].name, c.name);
        EXPECT_EQ(s[0].coordinatesRead, c.coordinates);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(s[0].xyz[k], c.xyz[k]);
    }

    // End to end: an observation on such an array is simulated, and the
    // file's OI_ARRAY holds the coordinates of the array file.
    writeFile(path("nul.adf"), bytes("N1\0\0 0 0 0\nN2\0\0 40 0 0\nN3\0\0 0 60 0\n"));
    writeFile(path("obs.toml"), "[array]\nfile = \"nul.adf\"\nname = \"A\"\n"
                                "center = [1899652.4, -5121687.3, -3286149.7]\n"
                                "[target]\nname = \"t\"\nra = \"13:00:00\"\ndec = \"-35:00:00\"\n"
                                "[observation]\nnight = 2025-04-10\nhour_angles = [0.0]\n"
                                "[spectrum]\nref_wavelength = 2.2\nchannels = 1\n"
                                "[instrument]\nname = \"NONE\"\n"
                                "[[source]]\nkind = \"point\"\n");
    const ProgramOutcome r =
        badinput::runProgram({MIRVO_CLI_PROGRAM, "simulate", path("obs.toml"), "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    fitsfile *f = nullptr;
    int status = 0;
    fits_open_diskfile(&f, out.c_str(), READONLY, &status);
    fits_movnam_hdu(f, BINARY_TBL, const_cast<char *>("OI_ARRAY"), 0, &status);
    double xyz[9] = {};
    double noNull = 0;
    fits_read_col(f, TDOUBLE, 5, 1, 1, 9, &noNull, xyz, nullptr, &status);
    int ignored = 0;
    fits_close_file(f, &ignored);
    ASSERT_EQ(status, 0);
    const double expected[9] = {0, 0, 0, 40, 0, 0, 0, 60, 0};
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(xyz[k], expected[k]) << k;
}

TEST_F(BadInputProgram, ArrayDescriptionFiles) {
    // Bytes of any kind are refused at their first line that is no station.
    std::string binary;
    unsigned state = 2024;
    for (int i = 0; i < 3000; ++i) {
        state = state * 1103515245u + 12345u;
        binary.push_back(static_cast<char>(state >> 16));
    }
    binary += "\n\n\n";
    writeFile(path("binary.adf"), binary);
    writeFile(path("huge.adf"), "");
    ASSERT_EQ(::truncate(path("huge.adf").c_str(), 64L << 20), 0);
    std::string many;
    for (int i = 0; i < 40000; ++i)
        many += "S   " + std::to_string(i) + " 0 0\n";
    writeFile(path("many.adf"), many);

    struct Case {
        const char *name;
        std::string adf;
        int status;
        const char *text;
    };
    const Case cases[] = {
        {"missing", path("absent.adf"), 2, "absent.adf: cannot open: No such file or directory"},
        {"a folder", dir, 2, "cannot read: it is a directory"},
        {"64 MiB of NUL bytes", path("huge.adf"), 2,
         "huge.adf:1: the line is longer than 254 characters"},
        {"random bytes", path("binary.adf"), 2, "binary.adf:1: "},
        // 40,000 stations do not fit the 16-bit STA_INDEX column: refused
        // at the line check, before the conversion would fail on them.
        {"40,000 stations", path("many.adf"), 2, "many.adf:32768: more than 32767 stations"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(out, previous);
        expectRefused(badinput::runProgram(convertArgs(path("three.uvt"), c.adf, out)), c.status,
                      c.text);
    }
}

TEST_F(BadInputProgram, RowsWithNonFiniteOrImpossibleValues) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char *name;
        std::string contents;
        bool binary;
        std::string text;
    };
    const Case cases[] = {
        {"NaN coordinate", "nan 0 0 60000 10 1 2 1 0 1\n", false,
         ":1: value 'nan' is not a finite single-precision number (value 1 of the row)"},
        {"infinite date", "0 0 0 inf 10 1 2 1 0 1\n", false,
         ":1: value 'inf' is not a finite single-precision number (value 4 of the row)"},
        {"NaN error", "0 0 0 60000 10 1 2 1 0 -nan\n", false,
         ":1: value '-nan' is not a finite single-precision number (value 10 of the row)"},
        {"beyond single precision", "0 0 0 60000 1e39 1 2 1 0 1\n", false,
         ":1: value '1e39' is not a finite single-precision number (value 5 of the row)"},
        {"negative station", "0 0 0 60000 10 1 -1 1 0 1\n", false,
         ":1: station 2 -1 is not a station number (1, 2, ...)"},
        {"station beyond the array", "0 0 0 60000 10 5 1 1 0 1\n", false,
         ":1: station 1 5 is not in the Array Description File (4 stations)"},
        {"binary NaN time", littleEndian({0, 0, 0, 60000, nan, 1, 2, 1, 0, 1}), true,
         ": row 1: time is not a finite number"},
        {"binary infinite v", littleEndian({0, -inf, 0, 60000, 10, 1, 2, 1, 0, 1}), true,
         ": row 1: v is not a finite number"},
        {"binary huge station", littleEndian({0, 0, 0, 60000, 10, 1, 3.0e9f, 1, 0, 1}), true,
         ": row 1: station 2 3000000000 is not in the Array Description File (4 stations)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string table = path(c.binary ? "t.bin" : "t.uvt");
        writeFile(table, c.contents);
        writeFile(out, previous);
        std::vector<std::string> args = convertArgs(table, adf4, out);
        if (c.binary) args.insert(args.end(), {"--row-length", "10"});
        expectRefused(badinput::runProgram(args), 2, table + c.text);
    }
}

TEST_F(BadInputProgram, RowLengthsAtTheLimitsOfInt) {
    writeFile(path("t.bin"), std::string(40, '\0'));
    struct Case {
        const char *length;
        const char *text;
    };
    const Case cases[] = {
        {"2147483647", "40 bytes is not a whole number of rows of 2147483647 float32 values"},
        {"2147483646", "row length 2147483646 is not usable"},
        {"2147483648", "--row-length: Value 2147483648 not in range 0 to 2147483647"},
        {"-1", "--row-length: Value -1 not in range 0 to 2147483647"},
        {"-2147483648", "--row-length: Value -2147483648 not in range 0 to 2147483647"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        writeFile(out, previous);
        std::vector<std::string> args = convertArgs(path("t.bin"), adf4, out);
        args.push_back(std::string("--row-length=") + c.length);
        expectRefused(badinput::runProgram(args), 2, c.text);
    }
}

// With noise on, a spectral set-up outside every photometric band is
// refused before the library is called (the library would refuse it too).
TEST_F(BadInputProgram, WavelengthOutsideEveryBandWithNoiseOn) {
    writeFile(out, previous);
    std::vector<std::string> args = convertArgs(path("three.uvt"), adf4, out);
    args.back() = "25"; // the reference wavelength, micrometres, beyond the q band
    args.insert(args.end(), {"--instrument", "DEMO"});
    expectRefused(badinput::runProgram(args), 2,
                  "mirvo: the observing wavelength 25 um (the centre of the spectral set-up) "
                  "lies in no photometric band");
}

TEST_F(BadInputProgram, OutputsThatCannotBeWritten) {
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
    for (const std::string &special : {std::string("/dev/full"), path("fifo")}) {
        SCOPED_TRACE(special);
        const ProgramOutcome r =
            badinput::runProgram(convertArgs(path("three.uvt"), adf4, special));
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(
            contains(r.err, special + ": cannot write the output: it is not a regular file"))
            << r.err;
    }
    struct stat st;
    ASSERT_EQ(::stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    // A folder without write permission, as the user nobody when the tests
    // run as root.
    // Under valgrind, which follows the program into the child, the
    // checker's own log file belongs to root and nobody cannot open it.
    const bool root = ::geteuid() == 0;
    if (root && MIRVO_UNDER_VALGRIND()) {
        std::printf("skipped the folder without write permission: valgrind's log cannot be "
                    "written as nobody\n");
    } else if (!root || badinput::childCanBecomeNobody()) {
        const std::string locked = path("locked");
        ASSERT_EQ(::mkdir(locked.c_str(), 0755), 0);
        writeFile(locked + "/out.fits", previous);
        ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
        const std::vector<std::string> args =
            convertArgs(path("three.uvt"), adf4, locked + "/out.fits");
        std::string err;
        const badinput::ChildOutcome child = badinput::inChild([&] {
            if (root && !badinput::becomeNobody()) return 99;
            const ProgramOutcome r = badinput::runProgram(args);
            std::fputs(r.err.c_str(), stdout);
            return r.status;
        });
        EXPECT_EQ(child.code, 2) << child.output;
        EXPECT_TRUE(contains(child.output, "Permission denied")) << child.output;
        EXPECT_EQ(readFile(locked + "/out.fits"), previous);
        EXPECT_EQ(entries(locked), std::vector<std::string>{"out.fits"});
        ::chmod(locked.c_str(), 0755);
    } else {
        std::printf("skipped the folder without write permission: cannot become nobody\n");
    }

    // A device that fills up: a tmpfs of 64 kB, mounted in a private mount
    // namespace, given a table of 30,000 rows.
    if (!badinput::childCanMount()) {
        std::printf("skipped the full device: cannot mount a small tmpfs here\n");
        return;
    }
    std::string big;
    for (int r = 0; r < 30000; ++r)
        big += "0 0 0 60000 " + std::to_string(r) + " 1 2 1 0 1\n";
    writeFile(path("big.uvt"), big);
    const std::string small = path("small");
    ASSERT_EQ(::mkdir(small.c_str(), 0755), 0);
    const std::vector<std::string> args = convertArgs(path("big.uvt"), adf4, small + "/out.fits");
    const badinput::ChildOutcome child = badinput::inChild([&] {
        if (!badinput::mountSmallFileSystem(small, 64).empty()) return 90;
        writeFile(small + "/out.fits", previous);
        const ProgramOutcome r = badinput::runProgram(args);
        std::fputs(r.err.c_str(), stdout);
        if (readFile(small + "/out.fits") != previous) return 91;
        if (entries(small) != std::vector<std::string>{"out.fits"}) return 92;
        return r.status;
    });
    EXPECT_EQ(child.code, 1) << child.output;
    EXPECT_TRUE(contains(child.output, "the conversion failed; nothing was written"))
        << child.output;
}

} // namespace
