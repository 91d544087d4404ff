// The OIFITS writer: files read back with CFITSIO, checked by fitsverify and
// compared byte for byte with a cell-by-cell writer; failure lines; path
// handling and the safety of the file that was at the path before.

#include "mirvo/writer.h"
#include "oifits/writer_reference.h"
#include "support/records.h"
#include "support/temp_dir.h"

#include <fitsio.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Tests mirvoSaveOiFile from outside: each test fills a Records fixture, saves it in a directory
// of its own, and looks at the resulting file, the message and standard error. FitsReader reads
// tables back through CFITSIO and keeps the first error, so one ok() at the end vouches for the
// reads before it. The groups cover layout, cell values, equality with the cell-by-cell writer,
// failures that must leave an earlier file alone, and odd path names. Expected values are worked
// out from the fixture's numbers, so a change there has to be followed in the tests.
constexpr double pi = 3.14159265358979323846;
// A quiet NaN does not have all its bits set, so isStoredNull can tell it from a FITS null.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// Appears in full in the primary header, while the table headers carry its first 10 characters.
constexpr char dateObs[] = "2008-03-14T02:17:05.0000";

// ---------------------------------------------------------------- fixtures

// A directory of its own per test, removed with everything in it.
class TempDir : public mirvo_test::TempDir {
  public:
    // Supplies the name argument, so that the tests can declare a directory without one.
    TempDir() : mirvo_test::TempDir("mirvo-writer") {}
};

using mirvo_test::setText;

// One record of each kind, filled with values whose written form is known:
// phases of pi/2 and -pi/2, blanks, NaNs, flags 0, 1 and 256, variances 4,
// blank and -1, a piston of 250 nm.
struct Records : mirvo_test::RecordSet {
    // These two kinds are not part of the base set, so this struct allocates and releases them
    // itself. They start zeroed.
    Photometry photometry{};
    Piston piston{};

    // The defaults give 2 * 3 = 6 rows in the baseline tables and 2 * 1 = 2 in OI_T3. Allocation
    // is checked with EXPECT because ASSERT returns from the function, which a constructor does
    // not allow.
    Records(int frames = 2, int bases = 3, int nbWlen = 3, int closures = 1) {
        EXPECT_EQ(mirvoAllocateOiArray(&array, 3), mirvoSUCCESS);
        setText(array.arrayName, "VLTI");
        setText(array.coordinateFrame, "GEOCENTRIC");
        array.arrayCenterCoordinates[0] = 1942014.1;
        array.arrayCenterCoordinates[1] = -5455311.9;
        array.arrayCenterCoordinates[2] = -2688952.5;
        const char *telescopes[] = {"UT1", "UT2", "AT1"};
        const char *stations[] = {"U1", "U2", "A0"};
        const float diameters[] = {8.2f, 8.0f, 1.8f};
        for (int i = 0; i < 3; ++i) {
            OiArrayElement &e = array.element[i];
            setText(e.telescopeName, telescopes[i]);
            setText(e.stationName, stations[i]);
            e.stationIndex = i + 1;
            e.diameter = diameters[i];
            // A different position per station: the third one lies at 20, -3, 0.25.
            e.staXYZ[0] = 10.0 * i;
            e.staXYZ[1] = -1.5 * i;
            e.staXYZ[2] = 0.25;
        }

        EXPECT_EQ(mirvoAllocateOiTarget(&target, 2), mirvoSUCCESS);
        OiTargetElement &t0 = target.element[0];
        t0.targetId = 1;
        setText(t0.targetName, "ABCDEFGHIJKLMNOPQRST"); // 20 characters
        t0.equinox = 2000.0f;
        t0.raEp0 = 83.5;
        t0.decEp0 = -5.25;
        t0.sysVel = 12.5;
        t0.parallax = 0.25;
        t0.paraErr = 0.01f;
        setText(t0.specTyp, "G2V");
        // The second target has number 7, so that a writer numbering its rows would be noticed.
        // Fields not set here keep what the allocation gave them.
        OiTargetElement &t1 = target.element[1];
        t1.targetId = 7;
        setText(t1.targetName, "Star");

        EXPECT_EQ(mirvoAllocateWavelength(&wave, nbWlen), mirvoSUCCESS);
        setText(wave.insName, "AMBER");
        for (int c = 0; c < nbWlen; ++c) {
            // Channels at 500, 600 and 700 nm with widths of 10, 20 and 30 nm, which the file
            // holds in metres.
            wave.wlen[c] = 500.0f + 100.0f * c;
            wave.bandwidth[c] = 10.0f * (c + 1);
        }

        // One case per channel, repeated from the fourth channel on: a phase that becomes 90
        // degrees, one that becomes a null, and a NaN that must stay one.
        const double phases[] = {pi / 2, BlankValue, nan};
        // Written as F, T and F, because only the low byte of a flag counts and that of 256 is
        // zero.
        const int flags[] = {0, 1, 256};
        EXPECT_EQ(mirvoAllocateVis(&vis, frames, bases, nbWlen), mirvoSUCCESS);
        setText(vis.dateObs, dateObs);
        // Entries are numbered frame by frame: with 3 baselines, entries 0 to 2 are the first
        // frame and 3 to 5 the second.
        for (int i = 0; i < frames * bases; ++i) {
            VisTableEntry &e = vis.table[i];
            e.targetId = 1;
            e.time = 10.0 * i;
            e.dateObsMJD = 54539.0 + i;
            e.expTime = 0.5f;
            e.uCoord = i + 0.25;
            e.vCoord = -i;
            // Station pairs go round the three stations: (1,2), (2,3), (3,1), then again.
            e.stationIndex[0] = 1 + i % 3;
            e.stationIndex[1] = 1 + (i + 1) % 3;
            // Entry 1 has a blank, which must become a null in row 2; entry 2 has 3.0.
            e.frgContrastSnr = i == 1 ? BlankValue : 1.5 * i;
            for (int c = 0; c < nbWlen; ++c) {
                // Real amplitudes, so that the tests can see the save replace them with blanks.
                e.diffVisAmp[c] = 0.5;
                e.diffVisAmpErr[c] = 0.05;
                e.diffVisPhi[c] = phases[c % 3];
                e.diffVisPhiErr[c] = 0.1 * (c + 1);
                e.flag[c] = flags[c % 3];
            }
        }

        // The negative value must come back as it is, and the blank as a null.
        const double squared[] = {0.8, -0.1, BlankValue};
        EXPECT_EQ(mirvoAllocateVis2(&vis2, frames, bases, nbWlen), mirvoSUCCESS);
        setText(vis2.dateObs, dateObs);
        for (int i = 0; i < frames * bases; ++i) {
            Vis2TableEntry &e = vis2.table[i];
            e.targetId = 1;
            e.time = 10.0 * i;
            e.dateObsMJD = 54539.0 + i;
            e.expTime = 0.5f;
            e.uCoord = i + 0.25;
            e.vCoord = -i;
            e.stationIndex[0] = 1 + i % 3;
            e.stationIndex[1] = 1 + (i + 1) % 3;
            for (int c = 0; c < nbWlen; ++c) {
                e.vis2[c] = squared[c % 3];
                e.vis2Error[c] = 0.01 * (c + 1);
                e.flag[c] = flags[c % 3];
            }
        }

        // In degrees: -90, a null and about 28.6.
        const double closures3[] = {-pi / 2, BlankValue, 0.5};
        EXPECT_EQ(mirvoAllocateVis3(&vis3, frames, closures, nbWlen), mirvoSUCCESS);
        setText(vis3.dateObs, dateObs);
        for (int i = 0; i < frames * closures; ++i) {
            Vis3TableEntry &e = vis3.table[i];
            e.targetId = 1;
            e.time = 20.0 * i;
            e.dateObsMJD = 54540.0 + i;
            e.expTime = 0.25f;
            e.u1Coord = 1.0 + i;
            e.v1Coord = 2.0 + i;
            e.u2Coord = 3.0 + i;
            e.v2Coord = 4.0 + i;
            // Not in ascending order, so that sorting the stations would show.
            e.stationIndex[0] = 3;
            e.stationIndex[1] = 1;
            e.stationIndex[2] = 2;
            for (int c = 0; c < nbWlen; ++c) {
                e.vis3Amplitude[c] = 0.9;
                e.vis3AmplitudeError[c] = 0.09;
                e.vis3Phi[c] = closures3[c % 3];
                e.vis3PhiError[c] = 0.01;
                e.flag[c] = flags[c % 3];
            }
        }

        // As deviations: 2, a null, and a NaN from the root of -1.
        const double sumVariances[] = {4.0, BlankValue, -1.0};
        // As deviations: 3, a null because a NaN variance counts as blank, and 0.5.
        const double ratioVariances[] = {9.0, nan, 0.25};
        EXPECT_EQ(mirvoAllocatePhotometry(&photometry, frames, bases, nbWlen), mirvoSUCCESS);
        for (int i = 0; i < frames * bases; ++i) {
            PhotometryTableEntry &e = photometry.table[i];
            for (int c = 0; c < nbWlen; ++c) {
                e.fluxSumPiPj[c] = 1000.0 + i;
                e.sigma2FluxSumPiPj[c] = sumVariances[c % 3];
                e.fluxRatPiPj[c] = 0.5;
                e.sigma2FluxRatPiPj[c] = ratioVariances[c % 3];
                // Blank in each channel, so the whole column must come out null.
                e.PiMultPj[c] = BlankValue;
            }
        }

        EXPECT_EQ(mirvoAllocatePiston(&piston, frames, bases), mirvoSUCCESS);
        for (int i = 0; i < frames * bases; ++i) {
            // 250 nm and 5 nm, written as 2.5e-7 and 5e-9 m.
            piston.pistonOPD[i] = 250.0f;
            piston.pistonErr[i] = 5.0f;
        }
    }
    // Releases the two kinds declared here. Some failure cases have already released one of them,
    // which is then released again.
    ~Records() {
        mirvoReleasePhotometry(&photometry);
        mirvoReleasePiston(&piston);
    }

    // Passes each of the eight records. Tests that leave some out call mirvoSaveOiFile directly
    // with null pointers.
    CompletionStatus saveAll(const std::string &path, char *errMsg) {
        return mirvoSaveOiFile(path.c_str(), &array, &target, &photometry, &vis, &vis2, &vis3,
                               &wave, &piston, errMsg);
    }
    // What the conversion driver passes.
    CompletionStatus saveDriverSet(const std::string &path, char *errMsg) {
        return save(path, errMsg);
    }
};

// ---------------------------------------------------------------- reading back

class FitsReader {
  public:
    // Opens by literal path, so names with brackets or a leading '!' reach the file they name. A
    // failed open does not throw; ok() reports it.
    explicit FitsReader(const std::string &path) {
        fits_open_diskfile(&file_, path.c_str(), READONLY, &status_);
    }
    // Closes with a status of its own, so an earlier read error has no part in it. After a failed
    // open there is nothing to close.
    ~FitsReader() {
        int status = 0;
        if (file_ != nullptr) fits_close_file(file_, &status);
    }
    bool ok() const { return status_ == 0; }
    int status() const { return status_; }

    // Starts at HDU 2 because the first is the primary header, which has no EXTNAME. The reader is
    // left at the last table, so move before reading anything else.
    std::vector<std::string> extnames() {
        int count = 0;
        fits_get_num_hdus(file_, &count, &status_);
        std::vector<std::string> names;
        for (int i = 2; i <= count; ++i) {
            fits_movabs_hdu(file_, i, nullptr, &status_);
            names.push_back(text("EXTNAME"));
        }
        return names;
    }
    void primary() { fits_movabs_hdu(file_, 1, nullptr, &status_); }
    // The local status keeps the search for an absent table from spoiling the later reads, as
    // absence is the expected answer in some tests. Version 0 accepts whatever EXTVER the table
    // has.
    bool moveTo(const char *extname) {
        int status = 0;
        fits_movnam_hdu(file_, BINARY_TBL, const_cast<char *>(extname), 0, &status);
        return status == 0;
    }

    // Absence is an answer here, not an error, so status_ stays untouched.
    bool has(const char *key) {
        char card[FLEN_CARD];
        int status = 0;
        fits_read_card(file_, key, card, &status);
        return status == 0;
    }
    // A missing key gives an empty string and also sets status_, after which further reads through
    // it do nothing. Where the key may be absent, use optional().
    std::string text(const char *key) {
        char value[FLEN_VALUE] = {};
        fits_read_key(file_, TSTRING, key, value, nullptr, &status_);
        return value;
    }
    // Integer keywords are converted, so OI_REVN can be compared as a number like the others.
    double number(const char *key) {
        double value = 0;
        fits_read_key(file_, TDOUBLE, key, &value, nullptr, &status_);
        return value;
    }
    // Returns the comment as it stands in the card, with a unit in front in brackets if there is
    // one: "[m] Array centre x coordinate".
    std::string comment(const char *key) {
        char value[FLEN_VALUE], comment[FLEN_COMMENT] = {};
        fits_read_keyword(file_, key, value, comment, &status_);
        return comment;
    }
    std::string unit(const char *key) {
        char unit[FLEN_VALUE] = {};
        fits_read_key_unit(file_, key, unit, &status_);
        return unit;
    }
    // The text of a column keyword such as TUNIT3, empty when absent.
    std::string optional(const std::string &key) {
        // Must start out empty, and uses its own status, since columns without a unit may have no
        // TUNIT at all.
        char value[FLEN_VALUE] = {};
        int status = 0;
        fits_read_key(file_, TSTRING, key.c_str(), value, nullptr, &status);
        return status == 0 ? value : "";
    }
    // Names of the current header in card order. The count leaves out END, and cards are numbered
    // from 1.
    std::vector<std::string> keywordNames() {
        int count = 0;
        fits_get_hdrspace(file_, &count, nullptr, &status_);
        std::vector<std::string> names;
        for (int i = 1; i <= count; ++i) {
            char name[FLEN_KEYWORD], value[FLEN_VALUE], comment[FLEN_COMMENT];
            fits_read_keyn(file_, i, name, value, comment, &status_);
            names.push_back(name);
        }
        return names;
    }
    long long rows() {
        LONGLONG n = 0;
        fits_get_num_rowsll(file_, &n, &status_);
        return n;
    }
    int columns() {
        int n = 0;
        fits_get_num_cols(file_, &n, &status_);
        return n;
    }

    // Raw cell values: no null substitution, so the bits are as stored.
    std::vector<double> doubles(int col, long row, int n) {
        std::vector<double> values(n);
        fits_read_col(file_, TDOUBLE, col, row, 1, n, nullptr, values.data(), nullptr, &status_);
        return values;
    }
    // Reads at the precision of the E columns, so a cell can be compared exactly with a float
    // constant such as 5e-07f.
    std::vector<float> floats(int col, long row, int n) {
        std::vector<float> values(n);
        fits_read_col(file_, TFLOAT, col, row, 1, n, nullptr, values.data(), nullptr, &status_);
        return values;
    }
    std::vector<int> ints(int col, long row, int n) {
        std::vector<int> values(n);
        fits_read_col(file_, TINT, col, row, 1, n, nullptr, values.data(), nullptr, &status_);
        return values;
    }
    // CFITSIO delivers one byte per logical, zero for false; the string form makes three flags
    // readable as "FTF".
    std::string logicals(int col, long row, int n) {
        std::vector<char> values(n);
        fits_read_col(file_, TLOGICAL, col, row, 1, n, nullptr, values.data(), nullptr, &status_);
        std::string out;
        for (char v : values)
            out += v ? 'T' : 'F';
        return out;
    }
    // CFITSIO fills strings through an array of pointers, hence `cell`. The 80 bytes are ample for
    // the widest text column, 16A.
    std::string string(int col, long row) {
        char buffer[80] = {};
        char *cell = buffer;
        fits_read_col(file_, TSTRING, col, row, 1, 1, nullptr, &cell, nullptr, &status_);
        return buffer;
    }
    // CFITSIO's view: is the cell element undefined?
    std::vector<bool> nulls(int col, long row, int n) {
        // CFITSIO counts an ordinary NaN as undefined too, so this answers a looser question than
        // isStoredNull.
        std::vector<double> values(n);
        std::vector<char> flags(n);
        int anyNull = 0;
        fits_read_colnull(file_, TDOUBLE, col, row, 1, n, values.data(), flags.data(), &anyNull,
                          &status_);
        return std::vector<bool>(flags.begin(), flags.end());
    }

  private:
    // Stays null when the open fails, which the destructor checks.
    fitsfile *file_ = nullptr;
    // Shared by the reads and not reset: CFITSIO returns at once on a status already set, so the
    // first failure is still there when ok() is asked.
    int status_ = 0;
};

// The FITS null CFITSIO stores for a floating-point cell: all bits set, a
// NaN pattern no arithmetic produces.
bool isStoredNull(double value) {
    // Compares bits, since a NaN is unequal even to itself. memcpy reads them without breaking the
    // aliasing rules.
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits == ~std::uint64_t{0};
}

// A file that cannot be opened gives an empty string, so two absent files would compare equal; the
// byte comparison below therefore checks the size as well.
std::string contents(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
// The stream is a temporary, so the file is flushed and closed at the end of the statement and
// ready for the next step.
void writeContents(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

// fitsverify exits with the number of errors it found (-e: errors only).
int fitsverifyErrors(const std::string &path) {
    // Single quotes keep the shell from reading the path, which must therefore hold no single
    // quote itself. The tool's output is dropped and its exit code is what counts.
    const std::string command = "/usr/bin/fitsverify -q -e '" + path + "' > /dev/null 2>&1";
    const int status = std::system(command.c_str());
    // Yields -1 when the shell ended abnormally, which cannot pass for zero errors.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `save` in a child process whose files may not grow beyond `limit`
// bytes, and brings back its result, message and standard error.
struct ChildResult {
    // Remains -1 when no pipe could be made or the child ended without a reply, so it differs from
    // a status the child reported.
    int status = -1;
    std::string errMsg;
    std::string stderrText;
};
// The limit holds for a whole process and could not be raised again here, so the save runs in a
// fork. One pipe carries the reply and the other the child's standard error; the parent reads both
// to their end and then collects the child.
ChildResult saveWithFileSizeLimit(rlim_t limit, const std::function<int(char *)> &save) {
    int out[2], err[2];
    ChildResult result;
    if (::pipe(out) != 0 || ::pipe(err) != 0) return result;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        ::close(err[0]);
        ::dup2(err[1], 2);
        // By default this signal kills the process that passes the limit. Ignored, it lets the
        // write fail with an error, which is what the save is meant to meet.
        std::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit alike. It concerns regular files, so the reply can still go through
        // the pipe.
        rlimit rl{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &rl);
        ErrorMessage msg = "untouched";
        int status = save(msg);
        // _exit does not flush stdio, so pending text is pushed out here.
        std::fflush(stderr);
        // The status comes first and ends at a newline; what follows is the message.
        std::string reply = std::to_string(status) + "\n" + msg;
        (void)!::write(out[1], reply.data(), reply.size());
        ::_exit(0);
    }
    ::close(out[1]);
    ::close(err[1]);
    // Reads until end of file, which comes only once no write end is open. The parent has
    // therefore closed its own copies above, or this loop would wait forever.
    auto drain = [](int fd) {
        std::string text;
        char buffer[512];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, n);
        ::close(fd);
        return text;
    };
    // The reply is read to its end, which is the child's exit, before standard error is touched,
    // so the child's error text has to fit in the pipe's buffer until then.
    const std::string reply = drain(out[0]);
    result.stderrText = drain(err[0]);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    // No newline means that the child did not get as far as its reply, and the defaults stand.
    const std::size_t eol = reply.find('\n');
    if (eol != std::string::npos) {
        result.status = std::stoi(reply.substr(0, eol));
        result.errMsg = reply.substr(eol + 1);
    }
    return result;
}

// ---------------------------------------------------------------- layout

TEST(WriterLayout, HduOrderFollowsTheRecordsGiven) {
    // There is no switch for vis2 because each case passes it. The first six tables depend on
    // their own record, while ZIRCA_DATA needs vis together with photometry or piston.
    struct Case {
        const char *name;
        bool array, target, photometry, vis, vis3, wave, piston;
        std::vector<std::string> extnames;
    };
    const std::vector<Case> cases = {
        {"everything",
         true,
         true,
         true,
         true,
         true,
         true,
         true,
         {"OI_ARRAY", "OI_TARGET", "OI_WAVELENGTH", "OI_VIS", "OI_VIS2", "OI_T3", "ZIRCA_DATA"}},
        {"driver set",
         true,
         true,
         false,
         true,
         true,
         true,
         false,
         {"OI_ARRAY", "OI_TARGET", "OI_WAVELENGTH", "OI_VIS", "OI_VIS2", "OI_T3"}},
        {"vis2 only", false, false, false, false, false, false, false, {"OI_VIS2"}},
        {"photometry and piston without vis",
         false,
         false,
         true,
         false,
         false,
         false,
         true,
         {"OI_VIS2"}},
        {"piston only with vis",
         false,
         false,
         false,
         true,
         false,
         false,
         true,
         {"OI_VIS", "OI_VIS2", "ZIRCA_DATA"}},
        {"target and wavelength",
         false,
         true,
         false,
         false,
         false,
         true,
         false,
         {"OI_TARGET", "OI_WAVELENGTH", "OI_VIS2"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Records r;
        // A successful save must leave the caller's message alone, so a marker is put there and
        // looked for afterwards.
        ErrorMessage msg = "untouched";
        const std::string path = dir.file("out.fits");
        ASSERT_EQ(mirvoSaveOiFile(path.c_str(), c.array ? &r.array : nullptr,
                                  c.target ? &r.target : nullptr,
                                  c.photometry ? &r.photometry : nullptr, c.vis ? &r.vis : nullptr,
                                  &r.vis2, c.vis3 ? &r.vis3 : nullptr, c.wave ? &r.wave : nullptr,
                                  c.piston ? &r.piston : nullptr, msg),
                  mirvoSUCCESS);
        EXPECT_STREQ(msg, "untouched");
        FitsReader fits(path);
        ASSERT_TRUE(fits.ok());
        EXPECT_EQ(fits.extnames(), c.extnames);
        // The output is the one name in the directory, so a temporary file left behind would show.
        EXPECT_EQ(dir.names(), std::vector<std::string>{"out.fits"});
    }
}

// The writing time must lie between two clock readings taken around the save. Both bounds are
// inclusive because the header holds whole seconds.
TEST(WriterLayout, PrimaryHeaderIsDatedAtWritingAndFromVis2) {
    TempDir dir;
    Records r;
    ErrorMessage msg = "";
    const std::string path = dir.file("out.fits");
    const std::time_t before = std::time(nullptr);
    ASSERT_EQ(r.saveDriverSet(path, msg), mirvoSUCCESS);
    const std::time_t after = std::time(nullptr);

    FitsReader fits(path);
    fits.primary();
    EXPECT_EQ(fits.text("DATE-OBS"), dateObs);
    EXPECT_EQ(fits.comment("DATE-OBS"), "UTC start date of observations");
    EXPECT_EQ(fits.comment("DATE"), "Date this file was written");
    const std::string date = fits.text("DATE");
    // The form YYYY-MM-DDThh:mm:ss has 19 characters; a fraction or a zone suffix would make it
    // longer.
    ASSERT_EQ(date.size(), 19u) << date;
    std::tm parsed{};
    ASSERT_NE(strptime(date.c_str(), "%Y-%m-%dT%H:%M:%S", &parsed), nullptr) << date;
    // The text is read as UTC. With mktime the result would shift with the time zone of the
    // machine.
    const std::time_t written = timegm(&parsed);
    EXPECT_GE(written, before);
    EXPECT_LE(written, after);
    // The primary HDU holds no data array, just the header.
    EXPECT_EQ(fits.number("NAXIS"), 0);
    EXPECT_TRUE(fits.ok());
}

// Checks value, comment and unit of each keyword by table, then the order of the cards. Numbers
// are compared exactly, so the array centre must survive its decimal form in the header.
TEST(WriterLayout, KeywordsCarryTheirValuesCommentsAndUnits) {
    TempDir dir;
    Records r;
    ErrorMessage msg = "";
    const std::string path = dir.file("out.fits");
    ASSERT_EQ(r.saveAll(path, msg), mirvoSUCCESS);

    struct Case {
        const char *extname;
        const char *key;
        const char *text; // null: a number
        double number;
        const char *comment;
        const char *unit;
    };
    const char *revision = "Revision number of the table definition";
    const char *dateComment = "UTC start date of observations";
    const Case cases[] = {
        {"OI_ARRAY", "OI_REVN", nullptr, 1, revision, ""},
        {"OI_ARRAY", "ARRNAME", "VLTI", 0, "Array name", ""},
        {"OI_ARRAY", "FRAME", "GEOCENTRIC", 0, "Coordinate frame", ""},
        {"OI_ARRAY", "ARRAYX", nullptr, 1942014.1, "Array centre x coordinate", "m"},
        {"OI_ARRAY", "ARRAYY", nullptr, -5455311.9, "Array centre y coordinate", "m"},
        {"OI_ARRAY", "ARRAYZ", nullptr, -2688952.5, "Array centre z coordinate", "m"},
        {"OI_TARGET", "OI_REVN", nullptr, 1, revision, ""},
        {"OI_WAVELENGTH", "OI_REVN", nullptr, 1, revision, ""},
        {"OI_WAVELENGTH", "INSNAME", "AMBER", 0, "Detector Name", ""},
        {"OI_VIS", "OI_REVN", nullptr, 1, revision, ""},
        {"OI_VIS", "DATE-OBS", "2008-03-14", 0, dateComment, ""},
        {"OI_VIS", "ARRNAME", "VLTI", 0, "Array Name", ""},
        {"OI_VIS", "INSNAME", "AMBER", 0, "Instrument name", ""},
        {"OI_VIS2", "OI_REVN", nullptr, 1, revision, ""},
        {"OI_VIS2", "DATE-OBS", "2008-03-14", 0, dateComment, ""},
        {"OI_VIS2", "ARRNAME", "VLTI", 0, "Array Name", ""},
        {"OI_VIS2", "INSNAME", "AMBER", 0, "Instrument name", ""},
        {"OI_T3", "OI_REVN", nullptr, 1, revision, ""},
        {"OI_T3", "DATE-OBS", "2008-03-14", 0, dateComment, ""},
        {"OI_T3", "ARRNAME", "VLTI", 0, "Array Name", ""},
        {"OI_T3", "INSNAME", "AMBER", 0, "Instrument name", ""},
        {"ZIRCA_DATA", "DATE-OBS", "2008-03-14", 0, dateComment, ""},
        {"ZIRCA_DATA", "INSNAME", "AMBER", 0, "Detector name", ""},
        {"ZIRCA_DATA", "ZIR_REVN", nullptr, 1, revision, ""},
    };
    FitsReader fits(path);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.extname) + " " + c.key);
        ASSERT_TRUE(fits.moveTo(c.extname));
        // A null `text` marks a numeric keyword. The reader method has to fit the kind, because
        // the expected value is compared as a string in one case and as a double in the other.
        if (c.text != nullptr)
            EXPECT_EQ(fits.text(c.key), c.text);
        else
            EXPECT_EQ(fits.number(c.key), c.number);
        // A key unit is kept in front of the comment, in brackets.
        const std::string unitPrefix = *c.unit ? std::string("[") + c.unit + "] " : "";
        EXPECT_EQ(fits.comment(c.key), unitPrefix + c.comment);
        EXPECT_EQ(fits.unit(c.key), c.unit);
        EXPECT_TRUE(fits.ok());
    }
    // ZIRCA_DATA has its own revision keyword and no array name.
    ASSERT_TRUE(fits.moveTo("ZIRCA_DATA"));
    // has() uses its own status, so these two absent keys do not disturb the reader for the checks
    // that follow.
    EXPECT_FALSE(fits.has("OI_REVN"));
    EXPECT_FALSE(fits.has("ARRNAME"));

    // Each table's keywords follow the standard ones in the stated order.
    const std::vector<std::pair<const char *, std::vector<std::string>>> orders = {
        {"OI_ARRAY", {"OI_REVN", "ARRNAME", "FRAME", "ARRAYX", "ARRAYY", "ARRAYZ"}},
        {"OI_WAVELENGTH", {"OI_REVN", "INSNAME"}},
        {"OI_VIS", {"OI_REVN", "DATE-OBS", "ARRNAME", "INSNAME"}},
        {"OI_VIS2", {"OI_REVN", "DATE-OBS", "ARRNAME", "INSNAME"}},
        {"OI_T3", {"OI_REVN", "DATE-OBS", "ARRNAME", "INSNAME"}},
        {"ZIRCA_DATA", {"DATE-OBS", "INSNAME", "ZIR_REVN"}},
    };
    for (const auto &[extname, expected] : orders) {
        SCOPED_TRACE(extname);
        ASSERT_TRUE(fits.moveTo(extname));
        std::vector<std::string> names = fits.keywordNames();
        // EXTNAME is the last of the cards CFITSIO writes for a new table, so the writer's own
        // keywords begin right after it. Comparing the whole remainder also catches an extra card.
        const auto extnamePos = std::find(names.begin(), names.end(), "EXTNAME");
        ASSERT_NE(extnamePos, names.end());
        EXPECT_EQ(std::vector<std::string>(extnamePos + 1, names.end()), expected);
    }
}

// Five channels, a number that no fixed form uses, so that a channel count in place of the 3 in
// "3D" or "3I" would show.
TEST(WriterLayout, ColumnsHaveTheirNamesFormsAndUnits) {
    TempDir dir;
    Records r(2, 3, 5); // 5 channels: every "?" form becomes 5
    ErrorMessage msg = "";
    const std::string path = dir.file("out.fits");
    ASSERT_EQ(r.saveAll(path, msg), mirvoSUCCESS);

    struct Table {
        const char *extname;
        std::vector<std::vector<std::string>> columns; // TTYPE, TFORM, TUNIT
    };
    const Table tables[] = {
        {"OI_ARRAY",
         {{"TEL_NAME", "16A", ""},
          {"STA_NAME", "16A", ""},
          {"STA_INDEX", "I", ""},
          {"DIAMETER", "E", "m"},
          {"STAXYZ", "3D", "m"}}},
        {"OI_TARGET",
         {{"TARGET_ID", "I", ""},
          {"TARGET", "16A", ""},
          {"RAEP0", "D", "deg"},
          {"DECEP0", "D", "deg"},
          {"EQUINOX", "E", "year"},
          {"RA_ERR", "D", "deg"},
          {"DEC_ERR", "D", "deg"},
          {"SYSVEL", "D", "m/s"},
          {"VELTYP", "8A", ""},
          {"VELDEF", "8A", ""},
          {"PMRA", "D", "deg/year"},
          {"PMDEC", "D", "deg/year"},
          {"PMRA_ERR", "D", "deg/year"},
          {"PMDEC_ERR", "D", "deg/year"},
          {"PARALLAX", "E", "deg"},
          {"PARA_ERR", "E", "deg"},
          {"SPECTYP", "16A", ""}}},
        {"OI_WAVELENGTH", {{"EFF_WAVE", "E", "m"}, {"EFF_BAND", "E", "m"}}},
        {"OI_VIS",
         {{"TARGET_ID", "I", ""},
          {"TIME", "D", "s"},
          {"MJD", "D", "day"},
          {"INT_TIME", "D", "s"},
          {"VISAMP", "5D", ""},
          {"VISAMPERR", "5D", ""},
          {"VISPHI", "5D", "deg"},
          {"VISPHIERR", "5D", "deg"},
          {"UCOORD", "1D", "m"},
          {"VCOORD", "1D", "m"},
          {"STA_INDEX", "2I", ""},
          {"FLAG", "5L", ""}}},
        {"OI_VIS2",
         {{"TARGET_ID", "I", ""},
          {"TIME", "D", "s"},
          {"MJD", "D", "day"},
          {"INT_TIME", "D", "s"},
          {"VIS2DATA", "5D", ""},
          {"VIS2ERR", "5D", ""},
          {"UCOORD", "1D", "m"},
          {"VCOORD", "1D", "m"},
          {"STA_INDEX", "2I", ""},
          {"FLAG", "5L", ""}}},
        {"OI_T3",
         {{"TARGET_ID", "I", ""},
          {"TIME", "D", "s"},
          {"MJD", "D", "day"},
          {"INT_TIME", "D", "s"},
          {"T3AMP", "5D", ""},
          {"T3AMPERR", "5D", ""},
          {"T3PHI", "5D", "deg"},
          {"T3PHIERR", "5D", "deg"},
          {"U1COORD", "1D", "m"},
          {"V1COORD", "1D", "m"},
          {"U2COORD", "1D", "m"},
          {"V2COORD", "1D", "m"},
          {"STA_INDEX", "3I", ""},
          {"FLAG", "5L", ""}}},
        {"ZIRCA_DATA",
         {{"TARGET_ID", "I", ""},
          {"TIME", "D", "s"},
          {"MJD", "D", "day"},
          {"INT_TIME", "D", "s"},
          {"FLUX_PI_MORE_PJ", "5D", "e-"},
          {"FLUX_PI_MORE_PJ_ERR", "5D", "e-"},
          {"FLUX_RATIO_PI_PJ", "5D", ""},
          {"FLUX_RATIO_PI_PJ_ERR", "5D", ""},
          {"PI_MULTIPLIED_BY_PJ", "5D", "e-^2"},
          {"PISTON_OPD", "1E", "m"},
          {"PISTON_ERR", "1E", "m"},
          {"FRINGE_CONTRAST_SNR", "1D", ""},
          {"STA_INDEX", "2I", ""}}},
    };
    FitsReader fits(path);
    for (const Table &table : tables) {
        SCOPED_TRACE(table.extname);
        ASSERT_TRUE(fits.moveTo(table.extname));
        // Checked first and with ASSERT: an extra column at the end would otherwise pass unseen by
        // the loop, which follows the expected list.
        ASSERT_EQ(fits.columns(), static_cast<int>(table.columns.size()));
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
            const std::string n = std::to_string(i + 1);
            // Columns are numbered from 1 in keywords. optional() gives an empty string for an
            // absent TUNIT, which is how a column without a unit is expected here.
            EXPECT_EQ(fits.optional("TTYPE" + n), table.columns[i][0]);
            EXPECT_EQ(fits.optional("TFORM" + n), table.columns[i][1]);
            EXPECT_EQ(fits.optional("TUNIT" + n), table.columns[i][2]) << n;
        }
    }
}

// Each case reallocates or releases one record of a full set and looks at one table. Three
// outcomes are told apart: no table, a table with no rows, and the single zero row that the array,
// target and wavelength tables keep.
TEST(WriterLayout, DeclaredRowsAndTablesWithNothingToWrite) {
    struct Case {
        const char *name;
        std::function<void(Records &)> change;
        const char *extname;
        long long rows; // -1: the table is absent
    };
    const std::vector<Case> cases = {
        {"array without stations keeps one zero row",
         [](Records &r) { mirvoAllocateOiArray(&r.array, 0); }, "OI_ARRAY", 1},
        {"target without entries keeps one zero row",
         [](Records &r) { mirvoAllocateOiTarget(&r.target, 0); }, "OI_TARGET", 1},
        {"wavelength without channels keeps one zero row",
         [](Records &r) { mirvoAllocateWavelength(&r.wave, 0); }, "OI_WAVELENGTH", 1},
        {"vis without frames gives no table", [](Records &r) { mirvoAllocateVis(&r.vis, 0, 3, 3); },
         "OI_VIS", -1},
        {"vis with frames and no baselines has no rows",
         [](Records &r) { mirvoAllocateVis(&r.vis, 2, 0, 3); }, "OI_VIS", 0},
        {"vis2 without frames gives no table",
         [](Records &r) { mirvoAllocateVis2(&r.vis2, 0, 3, 3); }, "OI_VIS2", -1},
        {"vis3 never allocated gives no table", [](Records &r) { mirvoReleaseVis3(&r.vis3); },
         "OI_T3", -1},
        {"vis3 without frames gives no table",
         [](Records &r) { mirvoAllocateVis3(&r.vis3, 0, 1, 3); }, "OI_T3", -1},
        {"vis3 with frames and no closures has no rows",
         [](Records &r) { mirvoAllocateVis3(&r.vis3, 1, 0, 3); }, "OI_T3", 0},
        {"photometry without frames gives no instrument table",
         [](Records &r) { mirvoAllocatePhotometry(&r.photometry, 0, 3, 3); }, "ZIRCA_DATA", -1},
        {"piston without frames gives no instrument table",
         [](Records &r) { mirvoAllocatePiston(&r.piston, 0, 3); }, "ZIRCA_DATA", -1},
        {"full tables", [](Records &) {}, "OI_VIS", 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Records r;
        c.change(r);
        ErrorMessage msg = "untouched";
        const std::string path = dir.file("out.fits");
        ASSERT_EQ(r.saveAll(path, msg), mirvoSUCCESS);
        EXPECT_STREQ(msg, "untouched");
        FitsReader fits(path);
        // An absent table is settled by the failed move, so the row checks are skipped.
        if (c.rows < 0) {
            EXPECT_FALSE(fits.moveTo(c.extname));
            continue;
        }
        ASSERT_TRUE(fits.moveTo(c.extname));
        EXPECT_EQ(fits.rows(), c.rows);
        // The row kept for an array without stations must hold zeros, seen here as an empty name
        // and station number 0.
        if (c.rows == 1 && std::string(c.extname) == "OI_ARRAY") {
            EXPECT_EQ(fits.string(1, 1), "");
            EXPECT_EQ(fits.ints(3, 1, 1)[0], 0);
        }
    }
}

TEST(WriterLayout, FitsverifyFindsNoErrors) {
    // A missing tool fails the test instead of skipping it, so the check cannot drop out
    // unnoticed.
    ASSERT_EQ(::access("/usr/bin/fitsverify", X_OK), 0)
        << "fitsverify is needed (Debian package fitsverify)";
    struct Case {
        const char *name;
        int frames, bases, nbWlen;
        bool everything;
    };
    // The shapes include the edges: no channels makes the per-channel columns zero wide, and no
    // baselines leaves the tables without rows.
    const Case cases[] = {
        {"every table", 2, 3, 3, true},
        {"driver set", 3, 6, 16, false},
        {"one channel", 1, 1, 1, true},
        {"no channels", 2, 3, 0, true},
        {"frames without baselines", 2, 0, 3, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Records r(c.frames, c.bases, c.nbWlen);
        ErrorMessage msg = "";
        const std::string path = dir.file("out.fits");
        ASSERT_EQ(c.everything ? r.saveAll(path, msg) : r.saveDriverSet(path, msg), mirvoSUCCESS)
            << msg;
        EXPECT_EQ(fitsverifyErrors(path), 0);
    }
}

// ---------------------------------------------------------------- values

TEST(WriterValues, ArrayTargetAndWavelengthRows) {
    TempDir dir;
    Records r;
    ErrorMessage msg = "";
    const std::string path = dir.file("out.fits");
    ASSERT_EQ(r.saveAll(path, msg), mirvoSUCCESS);
    FitsReader fits(path);

    ASSERT_TRUE(fits.moveTo("OI_ARRAY"));
    EXPECT_EQ(fits.rows(), 3);
    EXPECT_EQ(fits.string(1, 3), "AT1");
    EXPECT_EQ(fits.string(2, 3), "A0");
    EXPECT_EQ(fits.ints(3, 3, 1)[0], 3);
    EXPECT_EQ(fits.floats(4, 1, 1)[0], 8.2f);
    // Element 2 of the fixture: 10 * 2, -1.5 * 2 and the constant 0.25.
    EXPECT_EQ(fits.doubles(5, 3, 3), (std::vector<double>{20.0, -3.0, 0.25}));

    ASSERT_TRUE(fits.moveTo("OI_TARGET"));
    EXPECT_EQ(fits.rows(), 2);
    EXPECT_EQ(fits.ints(1, 1, 1)[0], 1);
    EXPECT_EQ(fits.ints(1, 2, 1)[0], 7);              // as stored, not renumbered
    EXPECT_EQ(fits.string(2, 1), "ABCDEFGHIJKLMNOP"); // cut to the column's 16
    EXPECT_EQ(fits.string(2, 2), "Star");
    EXPECT_EQ(fits.doubles(3, 1, 1)[0], 83.5);
    EXPECT_EQ(fits.doubles(4, 1, 1)[0], -5.25);
    EXPECT_EQ(fits.floats(5, 1, 1)[0], 2000.0f);
    EXPECT_EQ(fits.doubles(8, 1, 1)[0], 12.5);
    // Neither text comes from the record, so the second target, which sets neither, must show them
    // too.
    for (long row : {1L, 2L}) {
        EXPECT_EQ(fits.string(9, row), "UNKNOWN");
        EXPECT_EQ(fits.string(10, row), "OPTICAL");
    }
    EXPECT_EQ(fits.floats(15, 1, 1)[0], 0.25f);
    EXPECT_EQ(fits.floats(16, 1, 1)[0], 0.01f);
    EXPECT_EQ(fits.string(17, 1), "G2V");

    ASSERT_TRUE(fits.moveTo("OI_WAVELENGTH"));
    EXPECT_EQ(fits.rows(), 3);
    // 500 nm and 700 nm in metres; the width below belongs to the second channel, 20 nm.
    EXPECT_EQ(fits.floats(1, 1, 1)[0], 5e-07f);
    EXPECT_EQ(fits.floats(1, 3, 1)[0], 7e-07f);
    EXPECT_EQ(fits.floats(2, 2, 1)[0], 2e-08f);
    EXPECT_TRUE(fits.ok());
}

// Checks each row of the default set, 2 frames of 3 baselines, then the record itself, whose
// amplitudes the save has overwritten.
TEST(WriterValues, VisRowsPhasesInDegreesAmplitudesNullAndRecordBlanked) {
    TempDir dir;
    Records r;
    ErrorMessage msg = "";
    const std::string path = dir.file("out.fits");
    ASSERT_EQ(r.saveAll(path, msg), mirvoSUCCESS);
    FitsReader fits(path);
    ASSERT_TRUE(fits.moveTo("OI_VIS"));
    ASSERT_EQ(fits.rows(), 6);
    for (long row = 1; row <= 6; ++row) {
        SCOPED_TRACE(row);
        // Rows count from 1 and entries from 0.
        const int entry = static_cast<int>(row) - 1;
        EXPECT_EQ(fits.ints(1, row, 1)[0], 1);
        EXPECT_EQ(fits.doubles(2, row, 1)[0], 10.0 * entry);
        EXPECT_EQ(fits.doubles(3, row, 1)[0], 54539.0 + entry);
        EXPECT_EQ(fits.doubles(4, row, 1)[0], 0.5);
        // The fixture held 0.5 and 0.05 here, so nulls prove that the values were replaced and not
        // copied.
        for (int col : {5, 6})
            for (double v : fits.doubles(col, row, 3))
                EXPECT_TRUE(isStoredNull(v));
        // One channel for each of the fixture's phases: pi/2, a blank and a NaN.
        const std::vector<double> phi = fits.doubles(7, row, 3);
        EXPECT_DOUBLE_EQ(phi[0], 90.0);
        EXPECT_TRUE(isStoredNull(phi[1])); // a blank, not -1e10 * 180/pi
        EXPECT_TRUE(std::isnan(phi[2]));
        EXPECT_FALSE(isStoredNull(phi[2])); // a NaN stays the NaN it was
        const std::vector<double> phiErr = fits.doubles(8, row, 3);
        // Errors are turned into degrees like the phases: 0.1 rad is about 5.73. DOUBLE_EQ allows
        // for the different order of the operations.
        EXPECT_DOUBLE_EQ(phiErr[0], 0.1 * 180 / pi);
        EXPECT_DOUBLE_EQ(phiErr[2], 0.3 * 180 / pi);
        EXPECT_EQ(fits.doubles(9, row, 1)[0], entry + 0.25);
        EXPECT_EQ(fits.doubles(10, row, 1)[0], -entry);
        EXPECT_EQ(fits.ints(11, row, 2), (std::vector<int>{1 + entry % 3, 1 + (entry + 1) % 3}));
        EXPECT_EQ(fits.logicals(12, row, 3), "FTF"); // 256 keeps only its low byte
    }
    // Both the stored null and the plain NaN count as undefined for CFITSIO, which is why the loop
    // above looks at the bits as well.
    EXPECT_EQ(fits.nulls(7, 1, 3), (std::vector<bool>{false, true, true}));
    EXPECT_TRUE(fits.ok());

    // The save writes to the record: amplitudes and their errors are blank afterwards, whereas the
    // phase errors still hold radians.
    for (int i = 0; i < 6; ++i)
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(r.vis.table[i].diffVisAmp[c], BlankValue);
            EXPECT_EQ(r.vis.table[i].diffVisAmpErr[c], BlankValue);
            EXPECT_EQ(r.vis.table[i].diffVisPhiErr[c], 0.1 * (c + 1)); // only read
        }
}

TEST(WriterValues, Vis2RowsFollowFramesThenBaselinesAndKeepValues) {
    TempDir dir;
    Records r(2, 3, 3);
    // Mark every entry so that row 4 can be recognised as frame 2, baseline 1.
    for (int i = 0; i < 6; ++i)
        r.vis2.table[i].targetId = 100 + i;
    ErrorMessage msg = "";
    const std::string path = dir.file("out.fits");
    ASSERT_EQ(r.saveAll(path, msg), mirvoSUCCESS);
    FitsReader fits(path);
    ASSERT_TRUE(fits.moveTo("OI_VIS2"));
    ASSERT_EQ(fits.rows(), 6);
    // Row 4 is entry 3, the first baseline of the second frame, marked 103. If baselines were the
    // outer loop, another mark would stand here.
    EXPECT_EQ(fits.ints(1, 4, 1)[0], 103);
    const std::vector<double> v2 = fits.doubles(5, 2, 3);
    EXPECT_EQ(v2[0], 0.8);
    EXPECT_EQ(v2[1], -0.1); // negative values go out unchanged
    EXPECT_TRUE(isStoredNull(v2[2]));
    // The third value is given as the fixture's own product, so both sides round alike and can be
    // compared exactly.
    EXPECT_EQ(fits.doubles(6, 2, 3), (std::vector<double>{0.01, 0.02, 0.01 * 3}));
    EXPECT_EQ(fits.logicals(10, 6, 3), "FTF");
    // Unlike the amplitudes of OI_VIS, these values must be left as they were, the blank included.
    EXPECT_EQ(r.vis2.table[0].vis2[2], BlankValue); // only read
    EXPECT_EQ(r.vis2.table[0].vis2[0], 0.8);
    EXPECT_TRUE(fits.ok());
}

TEST(WriterValues, T3RowsClosurePhasesAndBlankedAmplitudes) {
    TempDir dir;
    // Four closures against three baselines, so taking one count for the other would give a wrong
    // number of rows.
    Records r(1, 3, 3, 4); // one frame of four closures
    for (int i = 0; i < 4; ++i)
        r.vis3.table[i].u1Coord = 100.0 + i;
    ErrorMessage msg = "";
    const std::string path = dir.file("out.fits");
    ASSERT_EQ(r.saveAll(path, msg), mirvoSUCCESS);
    FitsReader fits(path);
    ASSERT_TRUE(fits.moveTo("OI_T3"));
    ASSERT_EQ(fits.rows(), 4);
    for (long row = 1; row <= 4; ++row) {
        SCOPED_TRACE(row);
        // The coordinate was set to 100 plus the entry number, so it tells which entry each row
        // came from.
        EXPECT_EQ(fits.doubles(9, row, 1)[0], 100.0 + row - 1);
        for (int col : {5, 6})
            for (double v : fits.doubles(col, row, 3))
                EXPECT_TRUE(isStoredNull(v));
        const std::vector<double> phi = fits.doubles(7, row, 3);
        EXPECT_DOUBLE_EQ(phi[0], -90.0);
        EXPECT_TRUE(isStoredNull(phi[1]));
        // 0.5 rad, about 28.65 degrees.
        EXPECT_DOUBLE_EQ(phi[2], 0.5 * 180 / pi);
        // The station numbers keep the record's order.
        EXPECT_EQ(fits.ints(13, row, 3), (std::vector<int>{3, 1, 2}));
        EXPECT_EQ(fits.logicals(14, row, 3), "FTF");
        EXPECT_EQ(fits.doubles(4, row, 1)[0], 0.25);
    }
    EXPECT_TRUE(fits.ok());
    // As with OI_VIS, the save blanks the amplitudes in the caller's record.
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(r.vis3.table[i].vis3Amplitude[c], BlankValue);
            EXPECT_EQ(r.vis3.table[i].vis3AmplitudeError[c], BlankValue);
        }
}

// Follows each kind of value in ZIRCA_DATA to its cell: variances become deviations, pistons
// become metres, and blanks become nulls.
TEST(WriterValues, InstrumentTableDeviationsPistonsAndSnr) {
    TempDir dir;
    Records r;
    // The piston's null test comes after the conversion to metres: a blank
    // in nanometres is -1e10 * 1e-9 = -10 m, an ordinary value.
    r.piston.pistonOPD[1] = static_cast<float>(BlankValue);
    ErrorMessage msg = "";
    const std::string path = dir.file("out.fits");
    ASSERT_EQ(r.saveAll(path, msg), mirvoSUCCESS);
    FitsReader fits(path);
    ASSERT_TRUE(fits.moveTo("ZIRCA_DATA"));
    ASSERT_EQ(fits.rows(), 6);
    EXPECT_EQ(fits.doubles(4, 1, 1)[0], 0.5);
    // Row 3 is entry 2, so 1000 + 2 in each channel.
    EXPECT_EQ(fits.doubles(5, 3, 3), (std::vector<double>{1002.0, 1002.0, 1002.0}));
    const std::vector<double> sumErr = fits.doubles(6, 1, 3);
    EXPECT_EQ(sumErr[0], 2.0);
    EXPECT_TRUE(isStoredNull(sumErr[1]));
    // The root of -1 is a NaN but not the null pattern: a negative variance is kept apart from a
    // blank one.
    EXPECT_TRUE(std::isnan(sumErr[2]));
    EXPECT_FALSE(isStoredNull(sumErr[2])); // sqrt(-1)
    const std::vector<double> ratioErr = fits.doubles(8, 1, 3);
    EXPECT_EQ(ratioErr[0], 3.0);
    EXPECT_TRUE(isStoredNull(ratioErr[1])); // a NaN variance counts as blank
    EXPECT_EQ(ratioErr[2], 0.5);
    for (double v : fits.doubles(9, 1, 3))
        EXPECT_TRUE(isStoredNull(v));
    EXPECT_EQ(fits.floats(10, 1, 1)[0], 2.5e-07f);
    EXPECT_EQ(fits.floats(11, 1, 1)[0], 5e-09f);
    // The blank set above, now -10 m, and the next line makes sure that it is not taken for a
    // null.
    EXPECT_EQ(fits.floats(10, 2, 1)[0], -10.0f);
    EXPECT_EQ(fits.nulls(10, 2, 1), std::vector<bool>{false});
    // Entry 1 is the one with a blank contrast; entry 2 below holds 1.5 * 2.
    EXPECT_TRUE(isStoredNull(fits.doubles(12, 2, 1)[0]));
    EXPECT_EQ(fits.doubles(12, 3, 1)[0], 3.0);
    EXPECT_EQ(fits.ints(13, 2, 2), (std::vector<int>{2, 3}));
    EXPECT_TRUE(fits.ok());
}

// Each optional record is left out in turn. Its columns still exist but hold zeros, not nulls,
// because no cell of theirs is written.
TEST(WriterValues, InstrumentTableWithoutPistonOrWithoutPhotometry) {
    TempDir dir;
    Records r;
    ErrorMessage msg = "";
    const std::string withoutPiston = dir.file("photometry.fits");
    ASSERT_EQ(mirvoSaveOiFile(withoutPiston.c_str(), nullptr, nullptr, &r.photometry, &r.vis,
                              &r.vis2, nullptr, nullptr, nullptr, msg),
              mirvoSUCCESS);
    {
        FitsReader fits(withoutPiston);
        ASSERT_TRUE(fits.moveTo("ZIRCA_DATA"));
        EXPECT_EQ(fits.floats(10, 1, 1)[0], 0.0f); // never written
        EXPECT_EQ(fits.floats(11, 6, 1)[0], 0.0f);
        // The deviation columns are filled as usual: the root of 4.
        EXPECT_EQ(fits.doubles(6, 1, 1)[0], 2.0);
        // No wavelength record was passed, and the instrument name comes from there.
        EXPECT_EQ(fits.text("INSNAME"), "UNKNOWN");
    }
    // Without photometry the vis record's channel count shapes the table.
    Records wide(2, 3, 4);
    const std::string withoutPhotometry = dir.file("piston.fits");
    ASSERT_EQ(mirvoSaveOiFile(withoutPhotometry.c_str(), nullptr, nullptr, nullptr, &wide.vis,
                              &wide.vis2, nullptr, nullptr, &wide.piston, msg),
              mirvoSUCCESS);
    FitsReader fits(withoutPhotometry);
    ASSERT_TRUE(fits.moveTo("ZIRCA_DATA"));
    // Column 5 is the first per-channel column. Four channels differ from the default three, so
    // the count must come from the vis record.
    EXPECT_EQ(fits.optional("TFORM5"), "4D");
    // Zeros, where blank photometry would have given nulls.
    EXPECT_EQ(fits.doubles(5, 1, 4), std::vector<double>(4, 0.0));
    EXPECT_EQ(fits.floats(10, 6, 1)[0], 2.5e-07f);
    EXPECT_TRUE(fits.ok());
}

// The array name comes from the array record and the instrument name from the wavelength record;
// with both absent, the tables fall back to a fixed word.
TEST(WriterValues, UnknownNamesWithoutArrayOrWavelength) {
    TempDir dir;
    Records r;
    ErrorMessage msg = "";
    const std::string path = dir.file("out.fits");
    ASSERT_EQ(mirvoSaveOiFile(path.c_str(), nullptr, nullptr, &r.photometry, &r.vis, &r.vis2,
                              &r.vis3, nullptr, nullptr, msg),
              mirvoSUCCESS);
    FitsReader fits(path);
    for (const char *extname : {"OI_VIS", "OI_VIS2", "OI_T3"}) {
        SCOPED_TRACE(extname);
        ASSERT_TRUE(fits.moveTo(extname));
        EXPECT_EQ(fits.text("ARRNAME"), "UNKNOWN");
        EXPECT_EQ(fits.text("INSNAME"), "UNKNOWN");
    }
    ASSERT_TRUE(fits.moveTo("ZIRCA_DATA"));
    EXPECT_EQ(fits.text("INSNAME"), "UNKNOWN");
    EXPECT_TRUE(fits.ok());
}

// A scan for a NUL would run from one field into the next, and the letters would then appear in
// the file. Each field has a letter of its own, so a spill into its neighbour could be recognised.
TEST(WriterValues, FullWidthTextFieldsAreReadNoFurtherThanTheirArrays) {
    TempDir dir;
    Records r;
    // Every text field filled to its last byte, with no NUL after it.
    std::memset(r.array.arrayName, 'A', sizeof r.array.arrayName);
    std::memset(r.array.coordinateFrame, 'F', sizeof r.array.coordinateFrame);
    std::memset(r.array.element[0].telescopeName, 'T', 16);
    std::memset(r.array.element[0].stationName, 'S', 16);
    std::memset(r.target.element[0].targetName, 'N', 32);
    std::memset(r.target.element[0].specTyp, 'P', 32);
    std::memset(r.wave.insName, 'I', sizeof r.wave.insName);
    for (char *date : {r.vis.dateObs, r.vis2.dateObs, r.vis3.dateObs})
        std::memset(date, '9', 33);
    ErrorMessage msg = "";
    const std::string path = dir.file("out.fits");
    ASSERT_EQ(r.saveAll(path, msg), mirvoSUCCESS);
    FitsReader fits(path);
    fits.primary();
    // The primary header takes the 33 bytes of the field, while the table headers below keep 10.
    EXPECT_EQ(fits.text("DATE-OBS"), std::string(33, '9'));
    ASSERT_TRUE(fits.moveTo("OI_ARRAY"));
    EXPECT_EQ(fits.text("ARRNAME"), std::string(16, 'A'));
    EXPECT_EQ(fits.text("FRAME"), std::string(12, 'F'));
    EXPECT_EQ(fits.string(1, 1), std::string(16, 'T'));
    EXPECT_EQ(fits.string(2, 1), std::string(16, 'S'));
    ASSERT_TRUE(fits.moveTo("OI_TARGET"));
    // The field has 32 letters and the column room for 16.
    EXPECT_EQ(fits.string(2, 1), std::string(16, 'N'));
    EXPECT_EQ(fits.string(17, 1), std::string(16, 'P'));
    for (const char *extname : {"OI_VIS", "OI_VIS2", "OI_T3"}) {
        SCOPED_TRACE(extname);
        ASSERT_TRUE(fits.moveTo(extname));
        EXPECT_EQ(fits.text("INSNAME"), std::string(32, 'I'));
        EXPECT_EQ(fits.text("ARRNAME"), std::string(16, 'A'));
        EXPECT_EQ(fits.text("DATE-OBS"), std::string(10, '9'));
    }
    EXPECT_TRUE(fits.ok());
}

// ---------------------------------------------------------------- bytes

// The batched writes give the very bytes of a plain cell-by-cell writer,
// across several batches, with windows that are not in entry order and with
// instrument-table columns left unwritten.
TEST(WriterBytes, FileEqualsTheCellByCellWriters) {
    struct Case {
        const char *name;
        int frames, bases, nbWlen;
        // With shuffleWindows, entries trade their per-channel arrays, so the arrays no longer lie
        // in memory in the order of the entries. A writer must follow each entry's pointer.
        bool shuffleWindows, photometry, piston;
    };
    const Case cases[] = {
        {"small", 2, 3, 3, false, true, true},
        {"many batches", 40, 45, 7, false, true, true},
        {"one channel", 5, 6, 1, false, true, true},
        {"no channels", 2, 3, 0, false, true, true},
        {"windows out of order", 4, 5, 3, true, true, true},
        {"several row images", 60, 50, 64, false, true, true},
        {"instrument table without piston", 3, 4, 5, false, true, false},
        {"instrument table without photometry", 3, 4, 5, false, false, true},
        {"several row images without photometry", 60, 50, 64, false, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Records r(c.frames, c.bases, c.nbWlen, 2);
        // Gives the first channel a value that differs from row to row; the fixture repeats the
        // same channels, and swapped rows would go unseen. Without channels there is no element 0
        // to set.
        for (int i = 0; i < c.frames * c.bases && c.nbWlen > 0; ++i) {
            r.vis2.table[i].vis2[0] = 0.001 * i;
            r.vis.table[i].diffVisPhi[0] = 0.0001 * i;
            r.photometry.table[i].fluxSumPiPj[0] = i;
        }
        for (int i = 0; i < c.frames * c.bases; ++i)
            r.piston.pistonOPD[i] = 10.0f * i;
        // -1e19 nm is -1e10 m, the null value of the piston columns.
        r.piston.pistonErr[0] = -1e19f;
        // Only the pointers are exchanged: entry 1 now reads the values that belonged to entry 3,
        // and the other way round.
        if (c.shuffleWindows) {
            std::swap(r.vis2.table[1].vis2, r.vis2.table[3].vis2);
            std::swap(r.photometry.table[0].PiMultPj, r.photometry.table[2].PiMultPj);
            std::swap(r.vis.table[1].diffVisAmp, r.vis.table[2].diffVisAmp);
        }
        ErrorMessage msg = "";
        const std::string library = dir.file("library.fits");
        Photometry *photometry = c.photometry ? &r.photometry : nullptr;
        Piston *piston = c.piston ? &r.piston : nullptr;
        ASSERT_EQ(mirvoSaveOiFile(library.c_str(), &r.array, &r.target, photometry, &r.vis, &r.vis2,
                                  &r.vis3, &r.wave, piston, msg),
                  mirvoSUCCESS);
        // The two files are written at different moments, so the reference is given the date found
        // in the first one. Otherwise a clock tick between them would make the files differ.
        std::string date;
        {
            FitsReader fits(library);
            fits.primary();
            date = fits.text("DATE");
        }
        // The same records serve both writers. The first save has already blanked the amplitudes,
        // which the second writer blanks anyway.
        const std::string cells = dir.file("cells.fits");
        ASSERT_EQ(reference::saveCellByCell(cells.c_str(), date.c_str(), &r.array, &r.target,
                                            photometry, &r.vis, &r.vis2, &r.vis3, &r.wave, piston),
                  0);
        const std::string expected = contents(cells);
        // Guards against two empty or cut files that match. FITS files grow in blocks of 2880
        // bytes, and eight HDUs need at least one block each for their headers.
        EXPECT_GT(expected.size(), 2880u * 8);
        // Compared as a bool so that a mismatch does not print both files.
        EXPECT_TRUE(contents(library) == expected);
        // Undone while `r` is still alive, so that each entry is back with the array it was
        // allocated.
        if (c.shuffleWindows) {
            std::swap(r.vis2.table[1].vis2, r.vis2.table[3].vis2);
            std::swap(r.photometry.table[0].PiMultPj, r.photometry.table[2].PiMultPj);
            std::swap(r.vis.table[1].diffVisAmp, r.vis.table[2].diffVisAmp);
        }
    }
}

// ---------------------------------------------------------------- failures

TEST(WriterFailures, TableFailuresPrintTwoLinesAndStoreTheSaveLine) {
    // `save` spoils one record and then runs the save, so each case carries its own damage. The
    // two lines are the ones expected on standard error, and the second is also the message.
    struct Case {
        const char *name;
        std::function<CompletionStatus(Records &, const char *, char *)> save;
        std::string writerLine;
        std::string saveLine;
    };
    // The CFITSIO text for status 0. It ends the lines of failures found without a CFITSIO error,
    // and in these cases the save line as well.
    const std::string ok = "OK - no error";
    const std::vector<Case> cases = {
        {"vis never allocated",
         [](Records &r, const char *path, char *msg) {
             mirvoReleaseVis(&r.vis);
             return r.saveDriverSet(path, msg);
         },
         "mirvoWriteOiVis(): unitialized vis structure - " + ok,
         "mirvoSaveOiFile(): writing OI_VIS table - " + ok},
        {"vis2 never allocated",
         [](Records &r, const char *path, char *msg) {
             mirvoReleaseVis2(&r.vis2);
             return r.saveDriverSet(path, msg);
         },
         "mirvoWriteOiVis2(): unitialized vis2 structure - " + ok,
         "mirvoSaveOiFile(): writing OI_VIS2 table - " + ok},
        {"photometry never allocated",
         [](Records &r, const char *path, char *msg) {
             mirvoReleasePhotometry(&r.photometry);
             return r.saveAll(path, msg);
         },
         "mirvoWriteZircaData(): unitialized photometry structure - " + ok,
         "mirvoSaveOiFile(): writing ZIRCA_DATA table - " + ok},
        {"piston never allocated",
         [](Records &r, const char *path, char *msg) {
             mirvoReleasePiston(&r.piston);
             return r.saveAll(path, msg);
         },
         "mirvoWriteZircaData(): unitialized pst structure - " + ok,
         "mirvoSaveOiFile(): writing ZIRCA_DATA table - " + ok},
        {"photometry with fewer entries than vis",
         [](Records &r, const char *path, char *msg) {
             // 1 * 3 = 3 entries against the 6 of vis.
             mirvoAllocatePhotometry(&r.photometry, 1, 3, 3);
             return r.saveAll(path, msg);
         },
         "mirvoWriteZircaData(): photometry structure smaller than vis structure - " + ok,
         "mirvoSaveOiFile(): writing ZIRCA_DATA table - " + ok},
        {"piston with fewer entries than vis",
         [](Records &r, const char *path, char *msg) {
             // 2 * 2 = 4 entries against 6: the number of frames agrees, so the entries have to be
             // compared.
             mirvoAllocatePiston(&r.piston, 2, 2);
             return r.saveAll(path, msg);
         },
         "mirvoWriteZircaData(): pst structure smaller than vis structure - " + ok,
         "mirvoSaveOiFile(): writing ZIRCA_DATA table - " + ok},
        // A station number beyond the 16 bits of its column fails at its own
        // cell, even though a target number in a later row would fail too.
        {"value beyond its column",
         [](Records &r, const char *path, char *msg) {
             // Row 2 fails in column 9 and row 3 would fail in column 1. The expected text names
             // the station number, so the order of the rows decides and not that of the columns.
             r.vis2.table[1].stationIndex[1] = 40000;
             r.vis2.table[2].targetId = 70000;
             return r.saveDriverSet(path, msg);
         },
         "mirvoWriteOiVis2(): stationIndex - datatype conversion overflow",
         "mirvoSaveOiFile(): writing OI_VIS2 table - " + ok},
        {"array station number beyond its column",
         [](Records &r, const char *path, char *msg) {
             // Below -32768, the other end of the 16-bit range.
             r.array.element[2].stationIndex = -40000;
             return r.saveDriverSet(path, msg);
         },
         "mirvoWriteOiArray(): stationIndex - datatype conversion overflow",
         "mirvoSaveOiFile(): writing OI_ARRAY table - " + ok},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Records r;
        const std::string path = dir.file("out.fits");
        // Stands for a file from an earlier save, which a failed one must not harm.
        writeContents(path, "previous contents");
        ErrorMessage msg = "untouched";
        testing::internal::CaptureStderr();
        const CompletionStatus status = c.save(r, path.c_str(), msg);
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, mirvoFAILURE);
        // The table writer reports first and the save second.
        EXPECT_EQ(printed, c.writerLine + "\n" + c.saveLine + "\n");
        EXPECT_EQ(std::string(msg), c.saveLine);
        // The file that was there survives, and no temporary file is left.
        EXPECT_TRUE(contents(path) == "previous contents");
        EXPECT_EQ(dir.names(), std::vector<std::string>{"out.fits"});
    }
}

// vis2 is the one record the save insists on. The refusal has a single line, as no table writer
// has run, and the old file must be untouched.
TEST(WriterFailures, MissingVis2IsRefusedBeforeTouchingThePath) {
    TempDir dir;
    Records r;
    const std::string path = dir.file("out.fits");
    writeContents(path, "previous contents");
    ErrorMessage msg = "";
    testing::internal::CaptureStderr();
    EXPECT_EQ(mirvoSaveOiFile(path.c_str(), &r.array, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, msg),
              mirvoFAILURE);
    const std::string line = "mirvoSaveOiFile(): missing vis2 structure - OK - no error";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line + "\n");
    EXPECT_EQ(std::string(msg), line);
    EXPECT_TRUE(contents(path) == "previous contents");
}

TEST(WriterFailures, ExistingFileIsReplacedOnSuccess) {
    TempDir dir;
    Records r;
    const std::string path = dir.file("out.fits");
    writeContents(path, "previous contents");
    ErrorMessage msg = "untouched";
    ASSERT_EQ(r.saveDriverSet(path, msg), mirvoSUCCESS);
    EXPECT_STREQ(msg, "untouched");
    // A FITS file begins with the SIMPLE card, so these nine characters show that the old text has
    // been replaced.
    EXPECT_EQ(contents(path).compare(0, 9, "SIMPLE  ="), 0);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out.fits"});
}

TEST(WriterFailures, DirectoryAtThePathCannotBeOverwritten) {
    TempDir dir;
    Records r;
    const std::string path = dir.file("out.fits");
    fs::create_directory(path);
    // A file inside shows whether the directory was emptied or removed on the way.
    writeContents(path + "/inside", "kept");
    ErrorMessage msg = "";
    testing::internal::CaptureStderr();
    EXPECT_EQ(r.saveDriverSet(path, msg), mirvoFAILURE);
    // This failure goes to the message alone, unlike the table failures with their lines on
    // standard error.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(std::string(msg), "mirvoSaveOiFile(): could not overwrite file " + path);
    EXPECT_EQ(contents(path + "/inside"), "kept");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out.fits"});
}

TEST(WriterFailures, MissingDirectoryCannotBeOpened) {
    TempDir dir;
    Records r;
    // The parent directory does not exist, and the empty listing at the end shows that it was not
    // created either.
    const std::string path = dir.file("absent/out.fits");
    ErrorMessage msg = "";
    testing::internal::CaptureStderr();
    EXPECT_EQ(r.saveDriverSet(path, msg), mirvoFAILURE);
    const std::string line = "mirvoSaveOiFile(): opening file - couldn't create the named file";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line + "\n");
    EXPECT_EQ(std::string(msg), line);
    EXPECT_TRUE(dir.names().empty());
}

TEST(WriterFailures, DirectoryWithoutWritePermission) {
    // Root passes permission checks, so the save would succeed and the test would mean nothing.
    if (::geteuid() == 0) GTEST_SKIP() << "running as root: permissions do not stop writes";
    TempDir dir;
    Records r;
    const fs::path locked = dir.path() / "locked";
    fs::create_directory(locked);
    writeContents((locked / "old.fits").string(), "previous contents");
    // Without write permission no entry can be added, replaced or removed, though the old file can
    // still be read for the comparison.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);

    ErrorMessage msg = "";
    // The two paths in this directory fail differently: a file that exists cannot be overwritten,
    // and a new name cannot be created.
    const std::string existing = (locked / "old.fits").string();
    testing::internal::CaptureStderr();
    EXPECT_EQ(r.saveDriverSet(existing, msg), mirvoFAILURE);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(std::string(msg), "mirvoSaveOiFile(): could not overwrite file " + existing);
    EXPECT_TRUE(contents(existing) == "previous contents");

    const std::string fresh = (locked / "new.fits").string();
    testing::internal::CaptureStderr();
    EXPECT_EQ(r.saveDriverSet(fresh, msg), mirvoFAILURE);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::string(msg), "mirvoSaveOiFile(): opening file - couldn't create the named file");
    // Given back before the end of the test so that the directory and its contents can be removed.
    // The checks above are EXPECTs and do not return early, so this line is reached.
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(fs::exists(fresh), false);
}

TEST(WriterFailures, CloseFailureKeepsThePreviousFile) {
    TempDir dir;
    const std::string path = dir.file("out.fits");
    writeContents(path, "previous contents");
    // A small file stays in CFITSIO's buffers until the close, which is
    // where a device that takes no more bytes makes the save fail.
    const ChildResult result = saveWithFileSizeLimit(0, [&](char *msg) {
        // Built in the child, after the limit is set; the parent sees just the reply.
        Records r;
        return static_cast<int>(r.saveDriverSet(path, msg));
    });
    EXPECT_EQ(result.status, mirvoFAILURE);
    // rfind with position 0 tests for a prefix. The CFITSIO text after it is left open.
    EXPECT_EQ(result.errMsg.rfind("mirvoSaveOiFile(): closing file - ", 0), 0u) << result.errMsg;
    // A failed close has one line, the same as the message, with no line from a table writer.
    EXPECT_EQ(result.stderrText, result.errMsg + "\n");
    EXPECT_TRUE(contents(path) == "previous contents");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out.fits"});
}

TEST(WriterFailures, WriteFailureInsideATableKeepsThePreviousFile) {
    TempDir dir;
    const std::string path = dir.file("out.fits");
    writeContents(path, "previous contents");
    // The limit leaves room for the primary header and the three small tables that come first, and
    // the 2000 rows of OI_VIS go far beyond it. The write thus fails inside that table and not at
    // the close.
    const ChildResult result = saveWithFileSizeLimit(200000, [&](char *msg) {
        Records r(40, 50, 64); // about 2 MB of OI_VIS
        return static_cast<int>(r.saveDriverSet(path, msg));
    });
    EXPECT_EQ(result.status, mirvoFAILURE);
    EXPECT_EQ(result.errMsg.rfind("mirvoSaveOiFile(): writing OI_VIS table - ", 0), 0u)
        << result.errMsg;
    // The table writer's line comes first; the save line is checked through the message.
    EXPECT_EQ(result.stderrText.rfind("mirvoWriteOiVis(): ", 0), 0u) << result.stderrText;
    EXPECT_TRUE(contents(path) == "previous contents");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out.fits"});
}

// ---------------------------------------------------------------- paths

// Changes the working directory for the life of the object, so that names
// that CFITSIO would parse at their start can be given as they are.
class WorkingDirectory {
  public:
    // The old directory is stored before the change. The working directory belongs to the whole
    // process, so nothing else may rely on it while the object lives.
    explicit WorkingDirectory(const fs::path &dir) : previous_(fs::current_path()) {
        fs::current_path(dir);
    }
    ~WorkingDirectory() { fs::current_path(previous_); }

  private:
    fs::path previous_;
};

TEST(WriterPaths, NamesWithFitsSyntaxAreWrittenLiterally) {
    struct Case {
        std::string path;
        std::string directory; // created first, empty: none
        std::string expectedFile;
    };
    // Each name has a meaning in CFITSIO's extended syntax, such as '!' for overwriting, '-' for
    // standard output or "mem:" for a file in memory. Here they must be plain file names.
    const Case cases[] = {
        {"a[1].fits", "", "a[1].fits"},
        {"!x.fits", "", "!x.fits"},
        {"-", "", "-"},
        {"stdout", "", "stdout"},
        {" lead.fits", "", " lead.fits"},
        {"x.fits(tmpl.txt)", "", "x.fits(tmpl.txt)"},
        {"y.fits.gz", "", "y.fits.gz"},
        {"z.fits[compress]", "", "z.fits[compress]"},
        {"mem://x", "mem:", "mem:/x"},
        {"shmem://h1", "shmem:", "shmem:/h1"},
        {"file://f.fits", "file:", "file:/f.fits"},
        {"http://host/f.fits", "http:/host", "http:/host/f.fits"},
        {"sub[2]/!y(z).fits", "sub[2]", "sub[2]/!y(z).fits"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        TempDir dir;
        // The save does not create directories, so those the names imply are made beforehand.
        if (!c.directory.empty()) fs::create_directories(dir.path() / c.directory);
        Records r;
        ErrorMessage msg = "untouched";
        {
            // The scope ends right after the save, so the checks run from the old directory, on
            // absolute paths.
            WorkingDirectory here(dir.path());
            ASSERT_EQ(r.saveDriverSet(c.path, msg), mirvoSUCCESS) << msg;
        }
        const fs::path written = dir.path() / c.expectedFile;
        ASSERT_TRUE(fs::is_regular_file(written));
        // For "y.fits.gz" this also shows that the file is not compressed, as gzip data begins
        // with other bytes.
        EXPECT_EQ(contents(written.string()).compare(0, 9, "SIMPLE  ="), 0);
        FitsReader fits(written.string());
        // The six tables of the driver set, which has no ZIRCA_DATA.
        EXPECT_EQ(fits.extnames().size(), 6u);
        // Nothing else was created beside it.
        std::vector<std::string> all;
        // Goes down into subdirectories, because several names lie in one. Directories are passed
        // over and paths are taken relative to the test directory.
        for (auto &entry : fs::recursive_directory_iterator(dir.path()))
            if (entry.is_regular_file())
                all.push_back(fs::relative(entry.path(), dir.path()).string());
        EXPECT_EQ(all, std::vector<std::string>{c.expectedFile});
    }
}

TEST(WriterPaths, MemoryUrlWithoutSuchDirectoryFails) {
    TempDir dir;
    Records r;
    ErrorMessage msg = "";
    testing::internal::CaptureStderr();
    {
        WorkingDirectory here(dir.path());
        EXPECT_EQ(r.saveDriverSet("mem://x", msg), mirvoFAILURE);
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::string(msg), "mirvoSaveOiFile(): opening file - couldn't create the named file");
    EXPECT_TRUE(dir.names().empty());
}

} // namespace
