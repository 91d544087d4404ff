// The mirvo program run as a person runs it: on the bundled examples, on
// small observations written here, and on bad input.
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fitsio.h>
#include <fstream>
#include <map>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Declared here because POSIX leaves the declaration to the program; it hands the test's own
// environment on to the child.
extern char **environ;

namespace {

const std::string program = MIRVO_CLI_PROGRAM;
const std::string examples = MIRVO_EXAMPLES_DIR;

// A file that cannot be opened reads as an empty string, the same as an empty file. Where the
// difference matters the tests ask `exists` as well.
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string &path, const std::string &text) {
    // The temporary stream is closed at the end of the statement, so the text is out of its buffer
    // before the program is started on the file.
    std::ofstream(path, std::ios::binary) << text;
}

// True for folders as well as files, which the checks on unwritable outputs use. Any failure of
// stat counts as not existing.
bool exists(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

struct Outcome {
    // Stays -1 when the program could not be started, and is also -1 when a signal ended it;
    // neither can be mistaken for an exit status, which is 0 or more.
    int status = -1;
    std::string out, err;
};

// Runs the program with `args`, standard output and error captured.
Outcome run(const std::string &dir, const std::vector<std::string> &args) {
    // Both files lie in the test's folder and are truncated by every run. The texts are copied
    // into the Outcome, so an earlier result stays valid after the next run.
    const std::string outPath = dir + "/stdout.txt", errPath = dir + "/stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors 1 and 2 go to files rather than pipes, so the child cannot block on a full pipe
    // while the parent waits for it to end.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // `all` owns the strings and `argv` only points into them. It must be complete before the
    // first pointer is taken, since growing the vector could move the strings, and it must live
    // until the spawn.
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all)
        argv.push_back(a.data());
    // The argument array has to end with a null pointer.
    argv.push_back(nullptr);
    pid_t pid = 0;
    Outcome r;
    // No shell is involved: each argument arrives exactly as written, with its spaces and quotes,
    // and the program is started from its path without a search of PATH.
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int wstatus = 0;
        // The output files are read only after the child has ended, when all it wrote is there.
        waitpid(pid, &wstatus, 0);
        r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    r.out = readFile(outPath);
    r.err = readFile(errPath);
    return r;
}

// One scratch folder per test, removed with everything in it.
class CliProgram : public ::testing::Test {
  protected:
    std::string path(const std::string &name) const { return dir + "/" + name; }
    Outcome mirvo(const std::vector<std::string> &args) const { return run(dir, args); }
    // Must stay above `dir`: members are initialised in the order they are declared, and `dir` is
    // taken from this folder's path.
    const mirvo_test::TempDir scratch{"mirvo-cli"};
    const std::string dir = scratch.path().string();
};

// ---------------------------------------------------------------------------
// Reading the written files
// ---------------------------------------------------------------------------

struct Fits {
    // Owns the open file for its lifetime, so an object must not be copied. All reads share one
    // `status`: CFITSIO routines do nothing when handed a status above zero, so the first failure
    // sticks and a single check after several reads covers them all.
    fitsfile *file = nullptr;
    int status = 0;
    explicit Fits(const std::string &path) {
        // The diskfile variant takes the name literally, where the plain open call would interpret
        // brackets and other characters of CFITSIO's extended file names.
        fits_open_diskfile(&file, path.c_str(), READONLY, &status);
    }
    ~Fits() {
        // Closing has a status of its own, so it starts clean even when an earlier read failed.
        int s = 0;
        if (file) fits_close_file(file, &s);
    }
    std::vector<std::string> extnames() {
        std::vector<std::string> names;
        int count = 0, type = 0;
        fits_get_num_hdus(file, &count, &status);
        // HDU 1 is the primary one, which is no named table, so the names start at HDU 2. `value`
        // is emptied for each HDU; one without EXTNAME therefore adds an empty name rather than
        // repeating the one before.
        for (int h = 2; h <= count; ++h) {
            char value[FLEN_VALUE] = {};
            fits_movabs_hdu(file, h, &type, &status);
            fits_read_key(file, TSTRING, "EXTNAME", value, nullptr, &status);
            names.push_back(value);
        }
        return names;
    }
    // Gives -1 when there is no such table, to tell that from a table with 0 rows. The failed
    // search also leaves `status` set, so later reads on the same object fail too.
    long rows(const char *extname) {
        long n = -1;
        if (fits_movnam_hdu(file, BINARY_TBL, const_cast<char *>(extname), 0, &status) == 0)
            fits_get_num_rows(file, &n, &status);
        return n;
    }
    // Returns the cells of a column row after row in one flat vector. With 3 channels, row 2 and
    // channel 1 (both from 0) are at 2 * 3 + 1 = 7; a column with one value per row has one entry
    // per row.
    std::vector<double> column(const char *extname, const char *name) {
        std::vector<double> values;
        int col = 0, typecode = 0;
        long rows = 0, repeat = 0, width = 0;
        if (fits_movnam_hdu(file, BINARY_TBL, const_cast<char *>(extname), 0, &status) != 0)
            return values;
        fits_get_num_rows(file, &rows, &status);
        fits_get_colnum(file, CASESEN, const_cast<char *>(name), &col, &status);
        fits_get_coltype(file, col, &typecode, &repeat, &width, &status);
        // `rows` and `repeat` start at 0, so a column that cannot be found gives an empty vector,
        // which the size checks of the tests catch.
        values.resize(static_cast<std::size_t>(rows * repeat));
        // Undefined cells are read as NaN, which passes no EXPECT_NEAR. A null value of 0 would
        // switch CFITSIO's check for them off.
        double null = NAN;
        int anyNull = 0;
        if (!values.empty())
            fits_read_col(file, TDOUBLE, col, 1, 1, rows * repeat, &null, values.data(), &anyNull,
                          &status);
        return values;
    }
};

// A small observation on the bundled four-station array; `source` and
// `instrument` are TOML fragments.
std::string
observation(const std::string &source, const std::string &instrument = "name = \"NONE\"",
            const std::string &spectrum = "ref_wavelength = 2.0\nstep = 0.1\nchannels = 3") {
    // The fragments go in where a TOML table is open: `instrument` follows its header and may open
    // further sections such as [noise], and `source` comes last with its own [[source]] header.
    // The array file is named by its full path because the observation is written to a scratch
    // folder. With 4 stations and 3 hour angles this gives 6 * 3 = 18 baseline rows of 3 channels
    // by default.
    return "[array]\nfile = \"" + examples +
           "/array4.adf\"\nname = \"T4\"\n"
           "center = [1899652.403, -5121687.306, -3286149.742]\n"
           "[target]\nname = \"t\"\nra = \"13:00:00\"\ndec = \"-30:00:00\"\n"
           "[observation]\nnight = 2025-04-10\nhour_angles = [-1.0, 0.0, 1.0]\n"
           "[spectrum]\n" +
           spectrum + "\n[instrument]\n" + instrument + "\n" + source;
}

// ---------------------------------------------------------------------------
// The examples
// ---------------------------------------------------------------------------

TEST_F(CliProgram, SimulatesTheBundledExamples) {
    struct Case {
        const char *file;
        int stations, hourAngles, channels;
    } cases[] = {
        {"binary4.toml", 4, 5, 6},
        {"ldstar6.toml", 6, 4, 8},
        {"spotted6.toml", 6, 7, 8}, // a model image cube and a point source
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string out = path(std::string(c.file) + ".fits");
        const Outcome r = mirvo({"simulate", examples + "/" + c.file, "-o", out});
        ASSERT_EQ(r.status, 0) << r.err;
        // Every baseline at every hour angle; closures of all triangles
        // through the first station.
        const int n = c.stations, baselines = n * (n - 1) / 2;
        const int rows = baselines * c.hourAngles;
        const int closures = (n - 1) * (n - 2) / 2 * c.hourAngles;
        // The label's padding in front and the newline behind pin the whole number, so 30 cannot
        // match inside 130 or 300.
        EXPECT_NE(r.out.find("rows         " + std::to_string(rows) + "\n"), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("closures     " + std::to_string(closures) + "\n"), std::string::npos);
        EXPECT_NE(r.out.find("written      " + out), std::string::npos);

        Fits fits(out);
        ASSERT_EQ(fits.status, 0);
        // Compared as a whole list, so the order of the tables counts and an extra table fails the
        // test.
        EXPECT_EQ(fits.extnames(),
                  (std::vector<std::string>{"OI_ARRAY", "OI_TARGET", "OI_WAVELENGTH", "OI_VIS",
                                            "OI_VIS2", "OI_T3"}));
        EXPECT_EQ(fits.rows("OI_ARRAY"), n);
        EXPECT_EQ(fits.rows("OI_WAVELENGTH"), c.channels);
        EXPECT_EQ(fits.rows("OI_VIS2"), rows);
        EXPECT_EQ(fits.rows("OI_VIS"), rows);
        EXPECT_EQ(fits.rows("OI_T3"), closures);

        // Reads the file back through the program itself, after the independent reading with
        // CFITSIO above.
        const Outcome info = mirvo({"info", out});
        ASSERT_EQ(info.status, 0) << info.err;
        EXPECT_NE(info.out.find("OI_T3"), std::string::npos);
        EXPECT_NE(info.out.find(std::to_string(c.channels) + " channels"), std::string::npos);
    }
}

TEST_F(CliProgram, PointSourceWithoutNoiseHasUnitVisibilityAndZeroClosures) {
    // Off the phase centre, so that every baseline has a phase; the
    // closures still cancel.
    writeFile(path("point.toml"), observation("[[source]]\nkind = \"point\"\nx = 2.0\ny = -1.0\n"));
    const Outcome r = mirvo({"simulate", path("point.toml"), "-o", path("point.fits")});
    ASSERT_EQ(r.status, 0) << r.err;
    Fits fits(path("point.fits"));
    const std::vector<double> v2 = fits.column("OI_VIS2", "VIS2DATA");
    // 18 rows of 3 channels. The size is asserted because the loop below would pass on an empty
    // column.
    ASSERT_EQ(v2.size(), 18u * 3u);
    for (double x : v2)
        EXPECT_NEAR(x, 1.0, 1e-6);
    const std::vector<double> t3 = fits.column("OI_T3", "T3PHI");
    // 3 triangles through the first station at 3 hour angles make 9 closures, each with 3
    // channels.
    ASSERT_EQ(t3.size(), 9u * 3u);
    for (double x : t3)
        EXPECT_NEAR(x, 0.0, 1e-3); // degrees; float rounding of the phases
}

TEST_F(CliProgram, UniformDiskFollowsTheAiryPatternInTheFileUnits) {
    // V = 2 J1(x) / x with x = pi theta B / lambda, theta = 2 mas, B the
    // projected baseline and lambda the wavelength read back from the file.
    writeFile(path("disk.toml"), observation("[[source]]\nkind = \"disk\"\ndiameter = 2.0\n"));
    const Outcome r = mirvo({"simulate", path("disk.toml"), "-o", path("disk.fits")});
    ASSERT_EQ(r.status, 0) << r.err;
    Fits fits(path("disk.fits"));
    const std::vector<double> u = fits.column("OI_VIS2", "UCOORD");
    const std::vector<double> v = fits.column("OI_VIS2", "VCOORD");
    const std::vector<double> lambda = fits.column("OI_WAVELENGTH", "EFF_WAVE");
    const std::vector<double> v2 = fits.column("OI_VIS2", "VIS2DATA");
    ASSERT_EQ(lambda.size(), 3u);
    // Ensures that `row * 3 + c` below stays inside the column.
    ASSERT_EQ(v2.size(), u.size() * 3);
    // One milliarcsecond in radians, about 4.848e-9.
    const double mas = M_PI / 180 / 3600 / 1000;
    for (std::size_t row = 0; row < u.size(); ++row) {
        for (std::size_t c = 0; c < 3; ++c) {
            // Baseline and wavelength are both in metres, so x has no unit. For B = 40 m at 2 um,
            // x = pi * 9.696e-9 * 40 / 2e-6 = 0.609; the visibility is then about 0.954 and its
            // square, which the file holds, about 0.911.
            const double x = M_PI * 2.0 * mas * std::hypot(u[row], v[row]) / lambda[c];
            const double vis = 2 * std::cyl_bessel_j(1.0, x) / x;
            EXPECT_NEAR(v2[row * 3 + c], vis * vis, 2e-6) << "row " << row << " channel " << c;
        }
    }
}

// Mean and standard deviation of a sample.
struct Spread {
    double mean = 0, sd = 0;
};
// One pass gathers the sum and the sum of squares; the variance is the mean square less the
// squared mean. It divides by n, not n - 1, which makes no difference that matters for thousands
// of values. The sample must not be empty, or this divides by zero.
Spread spreadOf(const std::vector<double> &z) {
    double sum = 0, sum2 = 0;
    for (double x : z) {
        sum += x;
        sum2 += x * x;
    }
    const double n = static_cast<double>(z.size());
    return {sum / n, std::sqrt(sum2 / n - (sum / n) * (sum / n))};
}

TEST_F(CliProgram, NoisyUniformDiskScattersByItsErrorBars) {
    // A 1 mas disk on the six-station array stays in its first lobe (x below
    // 2.3 on the longest baseline), so every exact closure phase is 0. 41
    // hour angles, 20 channels: 12 300 squared visibilities, 8 200 closures.
    writeFile(path("noisy.toml"),
              "[array]\nfile = \"" + examples +
                  "/array6.adf\"\nname = \"T6\"\n"
                  "center = [1899652.403, -5121687.306, -3286149.742]\n"
                  "[target]\nname = \"t\"\nra = 210.75\ndec = -41.5\n"
                  "[observation]\nnight = 2025-04-10\n"
                  "hour_angles = { start = -3.0, stop = 3.0, step = 0.15 }\n"
                  "[spectrum]\nref_wavelength = 2.0\nstep = 0.02\nchannels = 20\n"
                  "[instrument]\nname = \"DEMO\"\nintegration_time = 60.0\nseed = 77\n"
                  "[noise]\nteldiam = 1.8\nobjectmag = 4.5\nadaptiveopticsmag = 5.0\n"
                  "fringetrackermag = 4.5\nron = 10.0\ndit = 0.05\ntotalobstime = 60.0\n"
                  "nbpixinterf = 200\ntransmission = 0.02\nspectralresolution = 35.0\n"
                  "randomizeoutput = true\n"
                  "[[source]]\nkind = \"disk\"\ndiameter = 1.0\n");
    const Outcome r = mirvo({"simulate", path("noisy.toml"), "-o", path("noisy.fits")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("noise        instrument DEMO, values perturbed by their errors\n"),
              std::string::npos)
        << r.out;

    Fits fits(path("noisy.fits"));
    const std::vector<double> u = fits.column("OI_VIS2", "UCOORD");
    const std::vector<double> v = fits.column("OI_VIS2", "VCOORD");
    const std::vector<double> lambda = fits.column("OI_WAVELENGTH", "EFF_WAVE");
    const std::vector<double> v2 = fits.column("OI_VIS2", "VIS2DATA");
    const std::vector<double> v2err = fits.column("OI_VIS2", "VIS2ERR");
    const std::vector<double> t3 = fits.column("OI_T3", "T3PHI");
    const std::vector<double> t3err = fits.column("OI_T3", "T3PHIERR");
    // Covers the opening and all seven columns read above, since a failure in any of them stays in
    // `status`.
    ASSERT_EQ(fits.status, 0);
    ASSERT_EQ(lambda.size(), 20u);
    // 15 baselines at 41 hour angles (6 h in steps of 0.15 h, both ends included) with 20
    // channels: 15 * 41 * 20 = 12300. The 10 triangles give 10 * 41 * 20 = 8200 closures.
    ASSERT_EQ(v2.size(), 12300u);
    ASSERT_EQ(t3.size(), 8200u);

    const double mas = M_PI / 180 / 3600 / 1000;
    std::vector<double> zV2, zT3;
    for (std::size_t row = 0; row < u.size(); ++row) {
        for (std::size_t c = 0; c < lambda.size(); ++c) {
            const double x = M_PI * 1.0 * mas * std::hypot(u[row], v[row]) / lambda[c];
            const double vis = 2 * std::cyl_bessel_j(1.0, x) / x;
            // The same flat index serves values and errors, both being stored row by row with one
            // cell per channel.
            const std::size_t k = row * lambda.size() + c;
            // A zero error would make the quotient infinite or NaN and spoil the mean of the whole
            // sample, so the test stops here instead.
            ASSERT_GT(v2err[k], 0.0);
            // The deviation in units of its own error bar. If the errors describe the scatter,
            // these numbers have mean 0 and standard deviation 1 however the errors differ from
            // row to row.
            zV2.push_back((v2[k] - vis * vis) / v2err[k]);
        }
    }
    for (std::size_t k = 0; k < t3.size(); ++k) {
        ASSERT_GT(t3err[k], 0.0);
        // The exact closure phase is 0 here, so the value itself is the deviation.
        zT3.push_back(t3[k] / t3err[k]);
    }
    // Standard errors: 0.009 for the mean, 0.007 for the spread.
    const Spread sV2 = spreadOf(zV2), sT3 = spreadOf(zT3);
    // The limits are about four standard errors wide: for 12300 values the mean has 1 /
    // sqrt(12300) = 0.009, against 0.04 allowed. They are loose enough for chance, yet errors
    // wrong by a tenth would move the spread to about 0.9 or 1.1 and fail.
    EXPECT_NEAR(sV2.mean, 0.0, 0.04);
    EXPECT_NEAR(sV2.sd, 1.0, 0.03);
    EXPECT_NEAR(sT3.mean, 0.0, 0.04);
    EXPECT_NEAR(sT3.sd, 1.0, 0.03);

    // With randomisation off the report says the values are exact.
    std::string exact = readFile(path("noisy.toml"));
    // 22 is the length of "randomizeoutput = true". If the text were not there, find would give
    // npos and replace would throw, so the test cannot quietly run the unchanged file.
    exact.replace(exact.find("randomizeoutput = true"), 22, "randomizeoutput = false");
    writeFile(path("exact.toml"), exact);
    const Outcome e = mirvo({"simulate", path("exact.toml"), "-o", path("exact.fits")});
    ASSERT_EQ(e.status, 0) << e.err;
    EXPECT_NE(e.out.find("noise        instrument DEMO, errors only, values not perturbed\n"),
              std::string::npos)
        << e.out;
}

TEST_F(CliProgram, ConvertsTextAndBinaryTablesAlike) {
    const Outcome text = mirvo({"convert", examples + "/table4.uvt", "-c",
                                examples + "/convert.toml", "-o", path("text.fits")});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("time groups  2\n"), std::string::npos) << text.out;
    // One channel: its wavelength, not a range from it to itself.
    EXPECT_NE(text.out.find("channels     1 (2.2 um)\n"), std::string::npos) << text.out;

    // The same table as raw float32 rows, with the settings as options.
    std::string bytes;
    std::istringstream lines(readFile(examples + "/table4.uvt"));
    std::string line;
    int rows = 0;
    while (std::getline(lines, line)) {
        // Comment and blank lines hold no values, so they add no bytes and are left out of `rows`,
        // which must match the row count of OI_VIS2 below.
        if (line.empty() || line[0] == '#') continue;
        std::istringstream values(line);
        float x = 0;
        while (values >> x) {
            std::uint32_t bits;
            std::memcpy(&bits, &x, 4);
            // Lowest byte first, by shifts, so the file is little-endian on any host. 1.0f has the
            // bits 0x3f800000 and is written as 00 00 80 3f.
            for (int k = 0; k < 4; ++k)
                bytes.push_back(static_cast<char>(bits >> (8 * k)));
        }
        ++rows;
    }
    writeFile(path("table.bin"), bytes);
    // Raw floats have no line ends, so the program has to be told that a row holds 10 values.
    const Outcome binary = mirvo({"convert",
                                  path("table.bin"),
                                  "--row-length",
                                  "10",
                                  "-o",
                                  path("binary.fits"),
                                  "--adf",
                                  examples + "/array4.adf",
                                  "--array-name",
                                  "DEMO4",
                                  "--target",
                                  "HD 000003",
                                  "--ra",
                                  "06:45:08.9",
                                  "--dec",
                                  "-16:42:58",
                                  "--ref-wavelength",
                                  "2.2",
                                  "--array-center",
                                  "1899652.403,-5121687.306,-3286149.742"});
    ASSERT_EQ(binary.status, 0) << binary.err;

    Fits a(path("text.fits")), b(path("binary.fits"));
    EXPECT_EQ(a.rows("OI_VIS2"), rows);
    // The two time groups reported above, each with the 3 independent triangles of four stations.
    EXPECT_EQ(a.rows("OI_T3"), 6);
    // Exact equality is asked for: both inputs carry the same single-precision values, so the two
    // conversions have no reason to differ even in the last digit.
    for (const char *col : {"VIS2DATA", "VIS2ERR", "UCOORD", "MJD"})
        EXPECT_EQ(a.column("OI_VIS2", col), b.column("OI_VIS2", col)) << col;
    EXPECT_EQ(a.column("OI_T3", "T3PHI"), b.column("OI_T3", "T3PHI"));
    // re^2 + im^2 of the first row, 0.62^2 + 0.05^2, in single precision.
    EXPECT_NEAR(a.column("OI_VIS2", "VIS2DATA")[0], 0.3869, 1e-6);
}

TEST_F(CliProgram, LibraryLinesOnlyWithVerbose) {
    // With noise on the set-up prints its parameters and the conversion its
    // progress; the program's report alone stays unless --verbose.
    const std::string obs = examples + "/binary4.toml";
    const Outcome plain = mirvo({"simulate", obs, "-o", path("plain.fits")});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.err, "");
    // Found at position 0, so nothing at all is printed in front of the report.
    EXPECT_EQ(plain.out.find("stations     4"), 0u) << plain.out;
    const Outcome verbose = mirvo({"simulate", obs, "-o", path("verbose.fits"), "--verbose"});
    ASSERT_EQ(verbose.status, 0) << verbose.err;
    // 3 independent triangles at each of the example's 5 hour angles. This line goes to standard
    // error, while the set-up's parameters, checked next, come out on standard output.
    EXPECT_NE(verbose.err.find("Found total of 15 Independent Triplets."), std::string::npos)
        << verbose.err;
    EXPECT_NE(verbose.out.find(" band "), std::string::npos) << verbose.out;
    EXPECT_NE(verbose.out.find("stations     4"), std::string::npos) << verbose.out;
    // The set-up's bare numbers are shown with their names and units: the
    // file's [noise] values, in the library's own digits.
    EXPECT_EQ(verbose.out.find(" totalobstime 60.0 s, dit 0.05 s, ron 10.0, detectorsaturation "),
              0u)
        << verbose.out;
    EXPECT_NE(verbose.out.find(", lambda "), std::string::npos) << verbose.out;
    EXPECT_EQ(verbose.out.find(" 60.0 0.05 10.0"), std::string::npos) << verbose.out;
}

TEST_F(CliProgram, OneObservingTimeForTheRowsAndTheNoise) {
    // Noise on without perturbation, so that the errors alone tell which
    // time the noise model integrated for.
    const std::string noise = "name = \"DEMO\"\n";
    const std::string noNoise = "[noise]\nrandomizeoutput = false\n";
    // The time can be given as the integration time, as noise.totalobstime, or as both. The cases
    // take each alone and then the two in conflict, with 6 s for the rows and 600 s for the
    // errors.
    struct Case {
        const char *name;
        std::string instrument, noiseSection;
        double intTime; // INT_TIME of every row
        const char *reportLine;
    } cases[] = {
        {"6 s", noise + "integration_time = 6.0", noNoise, 6, "integration  6 s per row\n"},
        {"600 s", noise + "integration_time = \"10 min\"", noNoise, 600,
         "integration  600 s per row\n"},
        {"6 s, noise 600 s", noise + "integration_time = 6.0", noNoise + "totalobstime = 600.0", 6,
         "integration  6 s per row, errors for 600 s (noise.totalobstime)\n"},
        {"noise 600 s only", noise, noNoise + "totalobstime = 600.0", 600,
         "integration  600 s per row, errors for 600 s (noise.totalobstime)\n"},
    };
    // Filled by the loop and compared after it, under the names of the cases. The names used below
    // must match them exactly: an unknown key would create an empty vector, and reading its first
    // element would be out of bounds.
    std::map<std::string, std::vector<double>> errors;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path("t.toml"), out = path(std::string(c.name) + ".fits");
        // The noise section can ride along in the instrument argument because it brings its own
        // [noise] header, which ends the [instrument] table.
        writeFile(file, observation("[[source]]\nkind = \"disk\"\ndiameter = 1.0\n",
                                    c.instrument + "\n" + c.noiseSection));
        const Outcome r = mirvo({"simulate", file, "-o", out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.reportLine), std::string::npos) << r.out;
        Fits fits(out);
        for (double t : fits.column("OI_VIS2", "INT_TIME"))
            EXPECT_EQ(t, c.intTime);
        errors[c.name] = fits.column("OI_VIS2", "VIS2ERR");
    }
    // The integration time sets the noise model's time unless that is
    // given apart; ten times longer, errors smaller.
    EXPECT_NE(errors["6 s"], errors["600 s"]);
    EXPECT_LT(errors["600 s"][0], errors["6 s"][0]);
    // Identical errors in spite of rows marked 6 s: the noise model took totalobstime and not the
    // integration time.
    EXPECT_EQ(errors["6 s, noise 600 s"], errors["600 s"]);
    EXPECT_EQ(errors["noise 600 s only"], errors["600 s"]);

    // Without either time a row still has one: the noise model's default.
    writeFile(path("none.toml"), observation("[[source]]\nkind = \"point\"\n"));
    ASSERT_EQ(mirvo({"simulate", path("none.toml"), "-o", path("none.fits")}).status, 0);
    // Neither section names a time here, and with the instrument NONE there is no noise to
    // compute, yet INT_TIME must still hold a usable value.
    Fits none(path("none.fits"));
    for (double t : none.column("OI_VIS2", "INT_TIME"))
        EXPECT_EQ(t, 300.0);
}

TEST_F(CliProgram, AltitudesOverlapsAndTheFormsPeopleWrite) {
    const std::string point = "[[source]]\nkind = \"point\"\n";
    // A target that never rises to 20 degrees runs once the limit is lower.
    std::string low = observation(point);
    // The declination text is 17 characters long and is replaced whole. From latitude -31 degrees
    // a target at +75 culminates some 16 degrees below the horizon, so only a limit lowered past
    // that lets it run.
    low.replace(low.find("dec = \"-30:00:00\""), 17, "dec = \"+75:00:00\"");
    // Replacing 0 characters inserts the key in front of [spectrum], at the end of the
    // [observation] table, where it belongs.
    low.replace(low.find("[spectrum]"), 0, "min_altitude = \"-30 deg\"\n");
    writeFile(path("low.toml"), low);
    const Outcome lowRun = mirvo({"simulate", path("low.toml"), "-o", path("low.fits")});
    ASSERT_EQ(lowRun.status, 0) << lowRun.err;
    // Altitudes at the apparent place (astropy: -16.52 to -16.06 deg).
    EXPECT_NE(lowRun.out.find("altitude     -16.5 to -16.1 deg\n"), std::string::npos)
        << lowRun.out;

    // Rows closer in time than their integration: a warning, and the file.
    std::string close = observation(point, "name = \"NONE\"\nintegration_time = 60.0");
    // The list of hour angles is 16 characters long. A step of 0.01 h is 36 seconds of sidereal
    // time, or 35.9 s on the clock, which is the gap named in the warning below.
    close.replace(close.find("[-1.0, 0.0, 1.0]"), 16, "[0.0, 0.01]");
    writeFile(path("close.toml"), close);
    const Outcome closeRun = mirvo({"simulate", path("close.toml"), "-o", path("close.fits")});
    ASSERT_EQ(closeRun.status, 0) << closeRun.err;
    // The whole of standard error is compared, so no second warning may come with this one.
    EXPECT_EQ(closeRun.err, "mirvo: warning: " + path("close.toml") +
                                ": hour angles 0 and 0.01 h lie 35.9 s apart, less than the "
                                "integration time of 60 s: their rows overlap in time\n");
    EXPECT_TRUE(exists(path("close.fits")));

    // A right ascension of 13 is 13 degrees: the rows fall in daylight, and
    // the warning says how to write hours.
    std::string day = observation(point);
    // Without the quotes the value is a plain number. 13 degrees is 0h52m, about twelve hours away
    // from the 13h of the other observations, which turns their night-time hour angles into
    // daytime ones.
    day.replace(day.find("ra = \"13:00:00\""), 15, "ra = 13");
    writeFile(path("day.toml"), day);
    const Outcome dayRun = mirvo({"simulate", path("day.toml"), "-o", path("day.fits")});
    ASSERT_EQ(dayRun.status, 0) << dayRun.err;
    EXPECT_NE(dayRun.err.find("3 of 3 hour angles fall in daylight"), std::string::npos)
        << dayRun.err;
    EXPECT_NE(dayRun.err.find("target.ra = 13 is degrees, for hours write \"13h\""),
              std::string::npos)
        << dayRun.err;
    // The counter-check: at 13h on the same night the warning about daylight must not appear. This
    // run also writes over the close.fits made earlier.
    EXPECT_EQ(
        mirvo({"simulate", path("close.toml"), "-o", path("close.fits")}).err.find("daylight"),
        std::string::npos);

    // The same observation written with units, unit marks, Unicode signs
    // and a site gives the same table as the plain numbers and centre.
    const std::string plain =
        observation("[[source]]\nkind = \"elliptical_disk\"\nmajor_diameter = 3.0\n"
                    "minor_diameter = 1.5\npa = 30.0\nx = 0.5\n");
    std::string written = plain;
    // Replaces the first place where `from` occurs, and throws if there is none, so every spelling
    // below really takes effect. `from` must be long enough not to match an earlier line.
    const auto swap = [&](const std::string &from, const std::string &to) {
        written.replace(written.find(from), from.size(), to);
    };
    swap("ra = \"13:00:00\"", "ra = \"13h00m00s\"");
    // The characters are a Unicode minus sign, a degree sign, a prime and a double prime.
    swap("dec = \"-30:00:00\"", "dec = \"\u221230\u00b000\u203200\u2033\"");
    swap("ref_wavelength = 2.0", "ref_wavelength = \"2000 nm\"");
    swap("step = 0.1", "step = \"0.1 um\"");
    // 0.003 arcsec is 3 mas, the unit in which the plain file gives its diameters; likewise 500
    // uas below is 0.5 mas and 2000 nm above is 2.0 um.
    swap("major_diameter = 3.0", "major_diameter = \"0.003 arcsec\"");
    swap("pa = 30.0", "pa = \"30 deg\"");
    swap("x = 0.5", "x = \"500 uas\"");
    writeFile(path("plain.toml"), plain);
    writeFile(path("written.toml"), written);
    ASSERT_EQ(mirvo({"simulate", path("plain.toml"), "-o", path("plain.fits")}).status, 0);
    const Outcome w = mirvo({"simulate", path("written.toml"), "-o", path("written.fits")});
    ASSERT_EQ(w.status, 0) << w.err;
    Fits a(path("plain.fits")), b(path("written.fits"));
    // Compared without a tolerance: converting the units must lead to the same stored numbers as
    // the plain form.
    for (const char *col : {"VIS2DATA", "UCOORD", "VCOORD", "MJD"})
        EXPECT_EQ(a.column("OI_VIS2", col), b.column("OI_VIS2", col)) << col;
    EXPECT_EQ(a.column("OI_TARGET", "RAEP0"), b.column("OI_TARGET", "RAEP0"));
    EXPECT_EQ(a.column("OI_TARGET", "DECEP0"), b.column("OI_TARGET", "DECEP0"));
}

TEST_F(CliProgram, BlankLinesOfTheArrayFileAreStationsThatCannotObserve) {
    // Line 2 is blank: station 2 exists, keeps 3 and 4 in place, and may
    // not observe.
    writeFile(path("gap.adf"), "N1   0 0 0\n\nN3   40 0 0\nN4   0 60 0\n");
    const auto withStations = [&](const std::string &stations) {
        std::string text = observation("[[source]]\nkind = \"point\"\n");
        // "/array4.adf" has 11 characters, so the path of the bundled file is replaced whole by
        // that of the file with the gap.
        text.replace(text.find(examples + "/array4.adf"), examples.size() + 11, path("gap.adf"));
        // The 12 characters are the name line with its newline. The station list is added right
        // after it, while the [array] table is still open.
        text.replace(text.find("name = \"T4\"\n"), 12,
                     "name = \"T4\"\nstations = " + stations + "\n");
        return text;
    };
    writeFile(path("apart.toml"), withStations("[\"N1\", \"N3\", \"N4\"]"));
    const Outcome apart = mirvo({"simulate", path("apart.toml"), "-o", path("apart.fits")});
    ASSERT_EQ(apart.status, 0) << apart.err;
    Fits fits(path("apart.fits"));
    // All 4 lines are counted although only 3 stations observe, so the blank one keeps its row.
    EXPECT_EQ(fits.rows("OI_ARRAY"), 4);

    // Here stations are chosen by number, which is the only way to reach one without a name.
    writeFile(path("blank.toml"), withStations("[1, 2, 3]"));
    // Any text will do: it must still be there after each of the refused runs that name this
    // output.
    writeFile(path("out.fits"), "previous content");
    const Outcome blank = mirvo({"simulate", path("blank.toml"), "-o", path("out.fits")});
    EXPECT_EQ(blank.status, 2);
    EXPECT_EQ(blank.err, "mirvo: " + path("gap.adf") +
                             ":2: station 2 is observed, but line 2 is blank (a blank line counts "
                             "as a station with no name and no place)\n");
    EXPECT_EQ(readFile(path("out.fits")), "previous content");

    writeFile(path("t.uvt"), "1 0 0 60000 10 1 3 1 0 1\n2 0 0 60000 10 1 2 1 0 1\n");
    const Outcome table =
        mirvo({"convert", path("t.uvt"), "-o", path("out.fits"), "--adf", path("gap.adf"),
               "--array-name", "A", "--target", "t", "--ra", "0", "--dec", "0", "--ref-wavelength",
               "2", "--array-center", "1899652.403,-5121687.306,-3286149.742"});
    EXPECT_EQ(table.status, 2);
    EXPECT_NE(table.err.find(path("t.uvt") + ":2: " + path("gap.adf") +
                             ":2: station 2 is observed, but line 2 is blank"),
              std::string::npos)
        << table.err;

    // A misread line is refused whether or not its station observes.
    writeFile(path("long.adf"), "N1   0 0 0\nSTA02 40 0 0\nN3   0 60 0\n");
    // Neither of the two observing stations is the misnamed one, so the refusal can only come from
    // checking every line of the array file.
    std::string text = withStations("[\"N1\", \"N3\"]");
    text.replace(text.find(path("gap.adf")), path("gap.adf").size(), path("long.adf"));
    writeFile(path("long.toml"), text);
    const Outcome misread = mirvo({"simulate", path("long.toml"), "-o", path("out.fits")});
    EXPECT_EQ(misread.status, 2);
    EXPECT_NE(misread.err.find(path("long.adf") +
                               ":2: the station name 'STA02' is longer than four characters"),
              std::string::npos)
        << misread.err;
}

TEST_F(CliProgram, NewWritesAnObservationThatRunsAsItIs) {
    const Outcome made = mirvo({"new", path("x.toml")});
    // One command makes two files, the observation and an array file of the same name beside it;
    // the next lines rely on both.
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_NE(
        made.out.find("run it with  mirvo simulate " + path("x.toml") + " -o " + path("x.fits")),
        std::string::npos)
        << made.out;
    EXPECT_TRUE(exists(path("x.adf")));
    const Outcome sim = mirvo({"simulate", path("x.toml"), "-o", path("x.fits")});
    ASSERT_EQ(sim.status, 0) << sim.err;
    // No warning either: the observation handed to a newcomer must run without remarks.
    EXPECT_EQ(sim.err, "");
    EXPECT_EQ(mirvo({"info", path("x.fits")}).status, 0);

    // Nothing is overwritten, the array file included.
    const std::string before = readFile(path("x.toml"));
    // Only the array file of y exists. The command has to notice it before writing anything, or
    // y.toml would be left behind without the array file it was made for; that is checked after
    // the loop.
    writeFile(path("y.adf"), "mine\n");
    for (const std::string &name : {path("x.toml"), path("y.toml")}) {
        const Outcome again = mirvo({"new", name});
        EXPECT_EQ(again.status, 2);
        EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;
        EXPECT_EQ(std::count(again.err.begin(), again.err.end(), '\n'), 1);
    }
    // Compared with the text read before the refused attempts, not merely checked for existence.
    EXPECT_EQ(readFile(path("x.toml")), before);
    EXPECT_EQ(readFile(path("y.adf")), "mine\n");
    EXPECT_FALSE(exists(path("y.toml")));
    // simulate --help points to it.
    EXPECT_NE(mirvo({"simulate", "--help"}).out.find("mirvo new obs.toml"), std::string::npos);
}

// The program's commands, as it lists them from its own table when a
// command is not one of them.
std::vector<std::string> programCommands(const std::string &message) {
    // The names stand between this phrase and " (see" in a message such as "the commands are
    // simulate, convert (see mirvo --help)".
    const std::string intro = "the commands are ";
    const std::size_t from = message.find(intro), to = message.find(" (see");
    std::vector<std::string> names;
    // A message in another form gives no names, which the caller's check on their number turns
    // into a failure.
    if (from == std::string::npos || to == std::string::npos) return names;
    std::istringstream list(message.substr(from + intro.size(), to - from - intro.size()));
    // Splits at the commas and cuts the space that follows each: " convert" becomes "convert". The
    // first name has no space in front and is kept as it is.
    for (std::string name; std::getline(list, name, ',');)
        names.push_back(name.substr(name.find_first_not_of(' ')));
    return names;
}

TEST_F(CliProgram, HelpListsEveryCommandTheProgramHas) {
    // A made-up command draws out the program's own list, so a command added later is checked here
    // without a change to the test.
    const std::vector<std::string> commands = programCommands(mirvo({"frobnicate"}).err);
    // Guards the loop below, which would pass without checking anything if the list came out
    // empty.
    ASSERT_GE(commands.size(), 7u);
    const std::string help = mirvo({"--help"}).out;
    const std::string readme = readFile(examples + "/../README.md");
    for (const std::string &sub : commands) {
        // One line each: the name, then its description on the same line.
        const std::size_t at = help.find("\n  " + sub + " ");
        ASSERT_NE(at, std::string::npos) << sub << " missing from mirvo --help:\n" << help;
        // The space after the name keeps a short command from matching the beginning of a longer
        // word.
        EXPECT_NE(readme.find("mirvo " + sub + " "), std::string::npos) << sub << " not in README";
    }
}

TEST_F(CliProgram, EverySubcommandHasHelp) {
    for (const char *sub : {"simulate", "convert", "info", "new", "adf", "fit", "plot"}) {
        const Outcome r = mirvo({sub, "--help"});
        EXPECT_EQ(r.status, 0) << sub;
        EXPECT_NE(r.out.find(sub), std::string::npos);
        EXPECT_NE(r.out.find("--help"), std::string::npos) << r.out;
        // Every command's help ends with the exit statuses.
        EXPECT_NE(r.out.find("Exit status: 0 on success"), std::string::npos) << sub;
    }
    EXPECT_EQ(mirvo({"--help"}).status, 0);
}

// ---------------------------------------------------------------------------
// Bad input: exit status 2, one line naming the fault, nothing written
// ---------------------------------------------------------------------------

TEST_F(CliProgram, BadInputGivesOneLineAndLeavesTheOutputAlone) {
    // The good observation from which most of the bad ones are made by a single change, so that
    // the error can come only from that change.
    const std::string good = observation("[[source]]\nkind = \"point\"\n");
    writeFile(path("good.toml"), good);
    std::string unknown = good;
    unknown.insert(unknown.find("[target]\n") + 9, "colour = \"red\"\n");
    writeFile(path("unknown.toml"), unknown);
    // The position is looked up in `good` but used on a second, identical text. Sixty minutes is
    // the smallest value out of range.
    writeFile(path("angle.toml"), observation("[[source]]\nkind = \"point\"\n")
                                      .replace(good.find("13:00:00"), 8, "13:60:00"));
    writeFile(path("missing-key.toml"), good.substr(0, good.find("[[source]]")));
    writeFile(path("table.uvt"), "0 0 0 60000 10 1 2 1 0 1\n0 0 0 60000 10 1 3 1 0.x 1\n");
    writeFile(path("ragged.uvt"), "0 0 0 60000 10 1 2 1 0 1\n0 0 0 60000 10 1 3 1 0 1 2 3 4\n");
    writeFile(path("station.uvt"), "0 0 0 60000 10 1 9 1 0 1\n");
    // 44 bytes are 11 floats. Rows of 10 take 40 bytes and leave 4 over, while rows of 11 fit
    // exactly and must be refused for the length itself; the one file serves both cases.
    writeFile(path("rows.bin"), std::string(44, '\0'));
    // Works on a copy, so `good` stays as it is for the next change. A text that does not occur
    // makes replace throw.
    const auto changed = [&](const std::string &from, const std::string &to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const std::string centre = "center = [1899652.403, -5121687.306, -3286149.742]";
    // The key has to come before the first table header, or TOML would read it as part of that
    // table instead of as the top-level `source`.
    writeFile(path("empty-source.toml"), "source = []\n" + good.substr(0, good.find("[[source]]")));
    writeFile(path("below.toml"), changed("dec = \"-30:00:00\"", "dec = \"+75:00:00\""));
    // Latitude, longitude and altitude in place of X Y Z. Read as metres they lie sqrt(31.2^2 +
    // 69.65^2 + 2450^2) = 2451.188 m from the origin, the 2.451188398 km of the message.
    writeFile(path("centre-degrees.toml"), changed(centre, "center = [-31.2, -69.65, 2450.0]"));
    writeFile(path("centre-zero.toml"), changed(centre, "center = [0, 0, 0]"));
    writeFile(
        path("centre-and-site.toml"),
        changed(centre, centre + "\nsite = { latitude = -31, longitude = -70, altitude = 0 }"));
    // Numbers without a unit are micrometres, so 1.6 um given in metres is far too small and, in
    // the next file, given in nanometres far too large.
    writeFile(path("metres.toml"), changed("ref_wavelength = 2.0", "ref_wavelength = 1.6e-6"));
    writeFile(path("nanometres.toml"), changed("ref_wavelength = 2.0", "ref_wavelength = 1600"));
    writeFile(path("ra-hours.toml"), changed("\"13:00:00\"", "\"13h00m00x\""));
    writeFile(path("station-case.toml"),
              changed("name = \"T4\"\n", "name = \"T4\"\nstations = [\"N1\", \"n2\"]\n"));
    writeFile(path("zero-time.toml"),
              changed("name = \"NONE\"", "name = \"NONE\"\nintegration_time = 0"));
    writeFile(path("not.fits"), "SIMPLE = nothing like FITS\n");
    writeFile(path("empty.adf"), "");
    ASSERT_EQ(::mkdir(path("folder.fits").c_str(), 0755), 0);
    const std::string adf = examples + "/array4.adf";
    // Everything `convert` needs apart from the table and the output. With these in place, the
    // fault in the table is the only one left to report.
    const std::vector<std::string> convertSettings = {"--adf",
                                                      adf,
                                                      "--array-name",
                                                      "A",
                                                      "--target",
                                                      "t",
                                                      "--ra",
                                                      "0",
                                                      "--dec",
                                                      "0",
                                                      "--ref-wavelength",
                                                      "2",
                                                      "--array-center",
                                                      "1899652.403,-5121687.306,-3286149.742"};

    // `withSettings` adds the full set of convert options. Cases that leave it false either do not
    // convert, bring options of their own, or test an option that is missing or bad.
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::string error; // part of the single line
        bool withSettings;
    } cases[] = {
        {"missing file",
         {"simulate", path("absent.toml")},
         path("absent.toml") + ": cannot open: No such file",
         false},
        {"unknown key",
         {"simulate", path("unknown.toml")},
         path("unknown.toml") + ":6: unknown key 'target.colour'",
         false},
        {"bad angle",
         {"simulate", path("angle.toml")},
         "key 'target.ra' is wrong: bad angle '13:60:00': minutes must be below 60",
         false},
        {"no source",
         {"simulate", path("missing-key.toml")},
         "missing-key.toml: the source needs at least one [[source]] table",
         false},
        {"malformed line",
         {"convert", path("table.uvt")},
         path("table.uvt") + ":2: value '0.x' is not a number",
         true},
        {"ragged rows",
         {"convert", path("ragged.uvt")},
         path("ragged.uvt") + ":2: row has 13 values, the first row (line 1) has 10",
         true},
        {"unknown station",
         {"convert", path("station.uvt")},
         "station 2 9 is not in the Array Description File (4 stations)",
         true},
        {"wrong row length",
         {"convert", path("rows.bin"), "--row-length", "10"},
         "44 bytes is not a whole number of rows of 10",
         true},
        {"unusable row length",
         {"convert", path("rows.bin"), "--row-length", "11"},
         "row length 11 is not usable",
         true},
        {"missing setting",
         {"convert", path("station.uvt")},
         "mirvo: missing options --adf, --array-name, --array-center X,Y,Z or --site "
         "LAT,LON,ALT, --target, --ra, --dec, --ref-wavelength\n",
         false},
        {"empty array file",
         {"convert", path("station.uvt"), "--adf", path("empty.adf"), "--array-name", "A",
          "--target", "t", "--ra", "0", "--dec", "0", "--ref-wavelength", "2", "--array-center",
          "1899652.403,-5121687.306,-3286149.742"},
         path("empty.adf") + ": the Array Description File holds no stations",
         false},
        {"bad option angle",
         {"convert", path("station.uvt"), "--ra", "25:00:00"},
         "option --ra: bad angle",
         false},
        {"not FITS", {"info", path("not.fits")}, path("not.fits") + ": not a FITS file", false},
        {"missing FITS",
         {"info", path("absent.fits")},
         path("absent.fits") + ": cannot open",
         false},
        {"empty source",
         {"simulate", path("empty-source.toml")},
         "the source needs at least one [[source]] table",
         false},
        {"below the horizon",
         {"simulate", path("below.toml")},
         "3 of 3 hour angles put the target below the minimum altitude of 20 deg (lowest -16.5 "
         "deg at hour angle 1 h); seen from latitude -31.2 deg at declination +75 deg, it "
         "never rises to 20 deg there",
         false},
        {"centre in degrees",
         {"simulate", path("centre-degrees.toml")},
         "key 'array.center' [-31.2, -69.65, 2450] lies 2.451188398 km from the Earth's centre",
         false},
        {"centre zero",
         {"simulate", path("centre-zero.toml")},
         "write site = { latitude = -24.6, longitude = -70.4, altitude = 2635.0 } instead",
         false},
        {"centre and site",
         {"simulate", path("centre-and-site.toml")},
         "key 'array.site' and array.center both place the array; give one",
         false},
        {"wavelength in metres",
         {"simulate", path("metres.toml")},
         "key 'spectrum.ref_wavelength' is 1.6e-06 um, outside 0.3 to 30 um; write a number of "
         "micrometres or a quantity in um, nm, mm or m such as \"1.6 um\"",
         false},
        {"wavelength in nanometres",
         {"simulate", path("nanometres.toml")},
         "key 'spectrum.ref_wavelength' is 1600 um, outside 0.3 to 30 um",
         false},
        {"right ascension misspelt",
         {"simulate", path("ra-hours.toml")},
         "right ascension is written \"13:25:11.58\", \"13 25 11.58\", \"13h25m11.58s\"",
         false},
        {"station name in the wrong case",
         {"simulate", path("station-case.toml")},
         "no station named 'n2' in " + examples +
             "/array4.adf; did you mean 'N2'? (stations: N1 N2 N3 N4)",
         false},
        {"integration time zero",
         {"simulate", path("zero-time.toml")},
         "key 'instrument.integration_time' must lie between 1e-6 and 1e9 seconds",
         false},
        {"convert with the centre in degrees",
         {"convert", path("station.uvt"), "--adf", adf, "--array-name", "A", "--target", "t",
          "--ra", "0", "--dec", "0", "--ref-wavelength", "2", "--array-center",
          "-31.2,-69.65,2450"},
         "option --array-center [-31.2, -69.65, 2450] lies 2.451188398 km from the Earth's centre, "
         "not on its surface (6371 km): it is geocentric X Y Z in metres; for a latitude, "
         "longitude and altitude give --site LAT,LON,ALT",
         false},
        {"convert with a wavelength in metres",
         {"convert", path("station.uvt"), "--ref-wavelength", "2e-6"},
         "option --ref-wavelength is 2e-06 um, outside 0.3 to 30 um",
         false},
        {"unknown subcommand",
         {"frobnicate"},
         "mirvo: 'frobnicate' is not a mirvo command; the commands are simulate, ",
         false},
        {"mistyped subcommand",
         {"simulat", path("good.toml")},
         "mirvo: 'simulat' is not a mirvo command; did you mean 'simulate'? (see mirvo --help)",
         false},
        {"missing output", {"simulate", path("good.toml")}, "--output is required", false},
    };
    const std::string output = path("out.fits");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for every case, so one case that damaged the file would not make the later
        // ones fail.
        writeFile(output, "previous content");
        std::vector<std::string> args = c.args;
        // Most cases get an output path here. `info` takes none, one case is about its absence,
        // and the two unknown commands are run bare. The names are compared through std::string
        // because comparing the char pointers would not compare the text.
        if (c.args[0] != "info" && c.name != std::string("missing output") &&
            c.name != std::string("unknown subcommand") &&
            c.name != std::string("mistyped subcommand")) {
            args.push_back("-o");
            args.push_back(output);
        }
        // Some cases, such as the angle 25:00:00, run without the settings on purpose: the bad
        // value has to be reported rather than the options that are missing as well.
        if (c.withSettings) args.insert(args.end(), convertSettings.begin(), convertSettings.end());
        const Outcome r = mirvo(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.err.find("mirvo: "), 0u) << r.err;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // Holds for the cases without an output path too, where the file has no part in the run.
        EXPECT_EQ(readFile(output), "previous content");
    }

    // Outputs that cannot be written: a missing folder, a folder.
    struct Unwritable {
        // The output itself is at fault here and the observation is good, so no earlier error can
        // hide the one expected.
        std::string output;
        const char *error;
    } unwritable[] = {
        {path("no/such/folder/out.fits"), "No such file or directory"},
        {path("folder.fits"), "it is a directory"},
    };
    for (const Unwritable &u : unwritable) {
        SCOPED_TRACE(u.output);
        const Outcome r = mirvo({"simulate", path("good.toml"), "-o", u.output});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(u.error), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // The missing folders must not have been created on the way to the error, and the folder that
    // stood at the output path must not have been removed.
    EXPECT_FALSE(exists(path("no")));
    EXPECT_TRUE(exists(path("folder.fits")));
}

TEST_F(CliProgram, ReadOnlyFolderIsRefusedBeforeAnyWork) {
    // Root may write to the folder whatever its mode, so the refusal could not be seen.
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    writeFile(path("good.toml"), observation("[[source]]\nkind = \"point\"\n"));
    // Mode 0555 lets the folder be entered and listed, but no file can be created in it.
    ASSERT_EQ(::mkdir(path("locked").c_str(), 0555), 0);
    const Outcome r = mirvo({"simulate", path("good.toml"), "-o", path("locked/out.fits")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
    ::chmod(path("locked").c_str(), 0755);
}

TEST_F(CliProgram, InfoRefusesAFitsFileWithoutOifitsTables) {
    fitsfile *f = nullptr;
    int status = 0;
    // Four floats in a primary image and no tables: a valid FITS file, so it gets past the check
    // that the plain text file fails and must be refused for its missing tables.
    long axes[1] = {4};
    const std::string file = path("image.fits");
    fits_create_diskfile(&f, file.c_str(), &status);
    fits_create_img(f, FLOAT_IMG, 1, axes, &status);
    fits_close_file(f, &status);
    // One check is enough for the three calls above, as CFITSIO carries the first error through
    // them.
    ASSERT_EQ(status, 0);
    const Outcome r = mirvo({"info", file});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(file + ": not an OIFITS file (no OI_VIS, OI_VIS2 or OI_T3 table)"),
              std::string::npos)
        << r.err;
}

TEST_F(CliProgram, FailedConversionKeepsTheOldFile) {
    // The baseline 2-3 twice in one time group, which the conversion would
    // fail on (the triangle 1-2-3 closes twice while one closure was
    // counted): refused before it starts.
    writeFile(path("twice.uvt"), "0 0 0 60000 10 1 2 1 0 1\n"
                                 "0 0 0 60000 10 1 3 1 0 1\n"
                                 "0 0 0 60000 10 2 3 1 0 1\n"
                                 "0 0 0 60000 10 2 3 1 0 1\n");
    writeFile(path("out.fits"), "previous content");
    const Outcome r = mirvo({"convert", path("twice.uvt"), "-o", path("out.fits"), "--adf",
                             examples + "/array4.adf", "--array-name", "A", "--target", "t", "--ra",
                             "0", "--dec", "0", "--ref-wavelength", "2", "--array-center",
                             "1899652.403,-5121687.306,-3286149.742"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("mirvo: " + path("twice.uvt") + ":4: baseline 2-3 again"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(readFile(path("out.fits")), "previous content");
    // No temporary file left beside it.
    DIR *folder = opendir(dir.c_str());
    ASSERT_NE(folder, nullptr);
    // Goes through the whole folder and fails on any name containing ".mirvo-", whatever follows
    // it.
    while (const dirent *entry = readdir(folder))
        EXPECT_EQ(std::string(entry->d_name).find(".mirvo-"), std::string::npos) << entry->d_name;
    closedir(folder);
}

} // namespace
