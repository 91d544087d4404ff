// OIFITS version 2 output: every file the conversion makes holds the
// keywords and columns version 2 makes mandatory, in their forms and units
// (the table below is written from the standard's text, not from the
// writer's layouts), passes fitsverify, and holds the same data as the
// version 1 file of the same run.

#include "conversion_support.h"
#include "mirvo/conversion.h"
#include "mirvo/noise.h"
#include "mirvo/writer.h"

#include <fitsio.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace convtest;

namespace {

// ---------------------------------------------------------------- the standard's tables

// A column: its name, its type letter, its repeat ('n': the channels; 0:
// any, for texts) and its unit ("" for none).
struct ColumnRule {
    const char *name;
    char type;
    // Numeric counts are stored as small integers, not digits, so 1, 2 and 3 mean those repeats,
    // while the letter 'n' asks for the channel count passed to the check.
    char repeat;
    const char *unit;
};

// A keyword: its name and, for the fixed ones, its value.
struct KeywordRule {
    const char *name;
    const char *value; // null: any value of the right kind
};

// Keywords and columns are looked up by name, so the order in which a rule lists them is free and
// a file may hold more than its rule names.
struct TableRule {
    const char *extname;
    std::vector<KeywordRule> keywords;
    std::vector<ColumnRule> columns;
};

// A null value asks only that the card is present; its content is left to the tests that know what
// the run supplied.
const std::vector<KeywordRule> primaryRule = {
    {"CONTENT", "OIFITS2"}, {"ORIGIN", nullptr},   {"DATE", nullptr},     {"DATE-OBS", nullptr},
    {"TELESCOP", nullptr},  {"INSTRUME", nullptr}, {"OBSERVER", nullptr}, {"INSMODE", nullptr},
    {"OBJECT", nullptr},    {"REFERENC", nullptr}, {"PROG_ID", nullptr},  {"PROCSOFT", nullptr},
    {"OBSTECH", nullptr},
};

// Copied into the three data table rules below. It must stay defined before them, because objects
// of one source file are initialised in the order of their definitions.
const std::vector<KeywordRule> dataKeywords = {
    {"OI_REVN", "2"}, {"DATE-OBS", nullptr}, {"ARRNAME", nullptr}, {"INSNAME", nullptr}};

// The check skips a table that the file lacks, so this list alone does not prove that a table was
// written. The conversion test compares the list of table names for that.
const std::vector<TableRule> tableRules = {
    {"OI_ARRAY",
     {{"OI_REVN", "2"},
      {"ARRNAME", nullptr},
      {"FRAME", nullptr},
      {"ARRAYX", nullptr},
      {"ARRAYY", nullptr},
      {"ARRAYZ", nullptr}},
     {{"TEL_NAME", 'A', 0, ""},
      {"STA_NAME", 'A', 0, ""},
      {"STA_INDEX", 'I', 1, ""},
      {"DIAMETER", 'E', 1, "m"},
      {"STAXYZ", 'D', 3, "m"},
      {"FOV", 'D', 1, "arcsec"},
      {"FOVTYPE", 'A', 0, ""}}},
    {"OI_TARGET",
     {{"OI_REVN", "2"}},
     {{"TARGET_ID", 'I', 1, ""},
      {"TARGET", 'A', 0, ""},
      {"RAEP0", 'D', 1, "deg"},
      {"DECEP0", 'D', 1, "deg"},
      {"EQUINOX", 'E', 1, "yr"},
      {"RA_ERR", 'D', 1, "deg"},
      {"DEC_ERR", 'D', 1, "deg"},
      {"SYSVEL", 'D', 1, "m/s"},
      {"VELTYP", 'A', 0, ""},
      {"VELDEF", 'A', 0, ""},
      {"PMRA", 'D', 1, "deg/yr"},
      {"PMDEC", 'D', 1, "deg/yr"},
      {"PMRA_ERR", 'D', 1, "deg/yr"},
      {"PMDEC_ERR", 'D', 1, "deg/yr"},
      {"PARALLAX", 'E', 1, "deg"},
      {"PARA_ERR", 'E', 1, "deg"},
      {"SPECTYP", 'A', 0, ""}}},
    {"OI_WAVELENGTH",
     {{"OI_REVN", "2"}, {"INSNAME", nullptr}},
     {{"EFF_WAVE", 'E', 1, "m"}, {"EFF_BAND", 'E', 1, "m"}}},
    {"OI_VIS",
     dataKeywords,
     {{"TARGET_ID", 'I', 1, ""},
      {"TIME", 'D', 1, "s"},
      {"MJD", 'D', 1, "day"},
      {"INT_TIME", 'D', 1, "s"},
      {"VISAMP", 'D', 'n', ""},
      {"VISAMPERR", 'D', 'n', ""},
      {"VISPHI", 'D', 'n', "deg"},
      {"VISPHIERR", 'D', 'n', "deg"},
      {"UCOORD", 'D', 1, "m"},
      {"VCOORD", 'D', 1, "m"},
      {"STA_INDEX", 'I', 2, ""},
      {"FLAG", 'L', 'n', ""}}},
    {"OI_VIS2",
     dataKeywords,
     {{"TARGET_ID", 'I', 1, ""},
      {"TIME", 'D', 1, "s"},
      {"MJD", 'D', 1, "day"},
      {"INT_TIME", 'D', 1, "s"},
      {"VIS2DATA", 'D', 'n', ""},
      {"VIS2ERR", 'D', 'n', ""},
      {"UCOORD", 'D', 1, "m"},
      {"VCOORD", 'D', 1, "m"},
      {"STA_INDEX", 'I', 2, ""},
      {"FLAG", 'L', 'n', ""}}},
    {"OI_T3",
     dataKeywords,
     {{"TARGET_ID", 'I', 1, ""},
      {"TIME", 'D', 1, "s"},
      {"MJD", 'D', 1, "day"},
      {"INT_TIME", 'D', 1, "s"},
      {"T3AMP", 'D', 'n', ""},
      {"T3AMPERR", 'D', 'n', ""},
      {"T3PHI", 'D', 'n', "deg"},
      {"T3PHIERR", 'D', 'n', "deg"},
      {"U1COORD", 'D', 1, "m"},
      {"V1COORD", 'D', 1, "m"},
      {"U2COORD", 'D', 1, "m"},
      {"V2COORD", 'D', 1, "m"},
      {"STA_INDEX", 'I', 3, ""},
      {"FLAG", 'L', 'n', ""}}},
};

// ---------------------------------------------------------------- reading

class Fits {
  public:
    // A failed open leaves its code in status_, which no other method changes, so ok() must be
    // asked before the other methods are used.
    explicit Fits(const std::string &path) {
        fits_open_file(&file_, path.c_str(), READONLY, &status_);
    }
    ~Fits() {
        int status = 0;
        if (file_ != nullptr) fits_close_file(file_, &status);
    }
    bool ok() const { return status_ == 0; }
    // The count includes the primary header, so loops over tables run from 2 to this number. A
    // fresh status is used here and in the other methods because CFITSIO calls do nothing when
    // handed an earlier error, and one failed lookup would silence the following ones.
    int hdus() {
        int n = 0, status = 0;
        fits_get_num_hdus(file_, &n, &status);
        return n;
    }
    // Positions count from 1, and 1 is the primary header. Keyword, column and row lookups refer
    // to the position chosen last.
    void moveTo(int hdu) {
        int status = 0;
        fits_movabs_hdu(file_, hdu, nullptr, &status);
    }
    // The version number 0 tells CFITSIO to ignore EXTVER, so the first binary table with this
    // name is taken. False means that there is none.
    bool moveTo(const std::string &extname) {
        int status = 0;
        fits_movnam_hdu(file_, BINARY_TBL, const_cast<char *>(extname.c_str()), 0, &status);
        return status == 0;
    }
    // The keyword's value as CFITSIO gives it, quotes removed; nullopt
    // when absent.
    bool keyword(const char *name, std::string &value) {
        char text[FLEN_VALUE] = {}, comment[FLEN_COMMENT] = {};
        int status = 0;
        fits_read_keyword(file_, name, text, comment, &status);
        // An absent keyword returns false and leaves value untouched, so callers pass a fresh
        // string.
        if (status != 0) return false;
        value = text;
        if (!value.empty() && value.front() == '\'') {
            // Text values arrive in quotes and padded with blanks: for 'AB      ' the closing
            // quote is at index 9, so eight characters are kept and the loop then trims them to
            // AB. Numbers have no quotes and stay as text, which is why the rules can hold "2" for
            // OI_REVN.
            value = value.substr(1, value.rfind('\'') - 1);
            while (!value.empty() && value.back() == ' ')
                value.pop_back();
        }
        // A keyword that is present but empty also counts as found.
        return true;
    }
    // The marker makes a missing keyword differ from an empty one in a comparison and readable in
    // a failure message.
    std::string keyword(const char *name) {
        std::string value;
        return keyword(name, value) ? value : "(absent)";
    }
    // CFITSIO numbers columns from 1, which leaves 0 free to report a failed lookup. The case of
    // the name must match exactly.
    int column(const char *name) {
        int number = 0, status = 0;
        fits_get_colnum(file_, CASESEN, const_cast<char *>(name), &number, &status);
        return status == 0 ? number : 0;
    }
    int columns() {
        int n = 0, status = 0;
        fits_get_num_cols(file_, &n, &status);
        return n;
    }
    std::string columnName(int c) { return keyword(("TTYPE" + std::to_string(c)).c_str()); }
    long rows() {
        long n = 0;
        int status = 0;
        fits_get_num_rows(file_, &n, &status);
        return n;
    }
    // The cells of a column, row after row, as the file stores them.
    std::vector<unsigned char> cells(int column) {
        // The bytes are taken raw, without conversion, so two columns compare equal only if type,
        // width and bit pattern agree. This also lets a NaN match an identical NaN, which a
        // comparison of numbers would refuse.
        int type = 0, status = 0;
        long repeat = 0, width = 0;
        fits_get_coltype(file_, column, &type, &repeat, &width, &status);
        long rowLength = 0;
        fits_read_key(file_, TLONG, "NAXIS1", &rowLength, nullptr, &status);
        // Offset of the column within the row, from the forms before it.
        long offset = 0;
        // Columns lie side by side in a row, so the start is the sum of the sizes before it: after
        // a 1I and a 1D column the next one begins at 2 + 8 = 10.
        for (int c = 1; c < column; ++c) {
            int t = 0;
            long r = 0, w = 0;
            fits_get_coltype(file_, c, &t, &r, &w, &status);
            // For texts CFITSIO already gives the repeat in bytes and the width of the whole
            // string; multiplying them would turn 16A into 256 bytes instead of 16.
            offset += t == TSTRING ? r : r * w;
        }
        const long bytes = type == TSTRING ? repeat : repeat * width;
        std::vector<unsigned char> out;
        std::vector<unsigned char> row(static_cast<std::size_t>(rowLength));
        for (long r = 1; r <= rows(); ++r) {
            // Row and first byte count from 1 in this call, whereas offset counts from 0 within
            // the buffer.
            fits_read_tblbytes(file_, r, 1, rowLength, row.data(), &status);
            out.insert(out.end(), row.begin() + offset, row.begin() + offset + bytes);
        }
        return out;
    }

  private:
    fitsfile *file_ = nullptr;
    // Result of the open alone.
    int status_ = 0;
};

// Checks one version 2 file against the standard's tables; nbWlen is the
// number of channels of the per-channel columns.
void checkAgainstStandard(const std::string &path, int nbWlen) {
    Fits f(path);
    // A fatal assertion leaves this function only; the calling test goes on with its next check.
    ASSERT_TRUE(f.ok()) << path;
    f.moveTo(1);
    for (const KeywordRule &k : primaryRule) {
        std::string value;
        // Not fatal, so one run reports all the missing keywords together.
        EXPECT_TRUE(f.keyword(k.name, value)) << "primary header lacks " << k.name;
        if (k.value != nullptr) {
            EXPECT_EQ(value, k.value) << k.name;
        }
    }
    for (const TableRule &table : tableRules) {
        if (!f.moveTo(table.extname)) continue;
        SCOPED_TRACE(table.extname);
        for (const KeywordRule &k : table.keywords) {
            std::string value;
            EXPECT_TRUE(f.keyword(k.name, value)) << "lacks " << k.name;
            if (k.value != nullptr) {
                EXPECT_EQ(value, k.value) << k.name;
            }
        }
        // No correlation table, so no CORRNAME.
        std::string ignored;
        EXPECT_FALSE(f.keyword("CORRNAME", ignored));
        for (const ColumnRule &c : table.columns) {
            const int number = f.column(c.name);
            // Fatal, because the number is needed to build the TFORM and TUNIT names below.
            ASSERT_GT(number, 0) << "lacks column " << c.name;
            const std::string n = std::to_string(number);
            const std::string form = f.keyword(("TFORM" + n).c_str());
            // Guards back() and substr() below, which need at least one character.
            ASSERT_FALSE(form.empty());
            EXPECT_EQ(form.back(), c.type) << c.name << " " << form;
            // A form such as 5D splits into the repeat 5 and the type letter D.
            const std::string repeat = form.substr(0, form.size() - 1);
            if (c.repeat == 'n') {
                // This branch comes first because 'n' is also a char greater than 1 and would
                // otherwise be taken for a count. With one channel the form must spell out the 1,
                // as in 1D.
                EXPECT_EQ(repeat, std::to_string(nbWlen)) << c.name;
            } else if (c.repeat == 1) {
                // FITS lets a repeat of 1 be left out, so D and 1D are both accepted.
                EXPECT_TRUE(repeat.empty() || repeat == "1") << c.name << " " << form;
            } else if (c.repeat > 1) {
                // A repeat of 0 reaches none of the branches, so texts may have any length.
                EXPECT_EQ(repeat, std::to_string(c.repeat)) << c.name;
            }
            std::string unit;
            const bool hasUnit = f.keyword(("TUNIT" + n).c_str(), unit);
            // A missing TUNIT counts as an empty unit, so a unit on a column that the rule lists
            // without one fails too.
            EXPECT_EQ(hasUnit ? unit : std::string(), c.unit) << c.name;
        }
    }
}

// Every data table's cells in the version 2 file equal those of the
// version 1 file, column by column (OI_ARRAY's extra columns aside).
void expectSameData(const std::string &v1, const std::string &v2) {
    Fits a(v1), b(v2);
    ASSERT_TRUE(a.ok() && b.ok());
    ASSERT_EQ(a.hdus(), b.hdus());
    // Starts after the primary header, whose keywords differ between the versions.
    for (int hdu = 2; hdu <= a.hdus(); ++hdu) {
        a.moveTo(hdu);
        b.moveTo(hdu);
        const std::string extname = a.keyword("EXTNAME");
        SCOPED_TRACE(extname);
        EXPECT_EQ(b.keyword("EXTNAME"), extname);
        ASSERT_EQ(a.rows(), b.rows());
        // Walks the version 1 columns and finds each by name in the other file, so version 2 may
        // add columns or order them differently.
        for (int c = 1; c <= a.columns(); ++c) {
            const std::string name = a.columnName(c);
            const int other = b.column(name.c_str());
            ASSERT_GT(other, 0) << name;
            // Compared inside EXPECT_TRUE so that a mismatch prints the column name instead of two
            // long byte lists.
            EXPECT_TRUE(a.cells(c) == b.cells(other)) << name;
        }
    }
}

// Returns the exit status of the command, or -1 if the shell did not end normally. A program that
// cannot be run also gives a nonzero status, so it cannot pass for zero errors.
int fitsverifyErrors(const std::string &path) {
    const std::string command = "/usr/bin/fitsverify -q -e '" + path + "' > /dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Blanks the card with the time of writing, which can differ between two runs with equal content.
// The padded name does not match DATE-OBS.
std::string withoutWritingDate(std::string bytes) {
    const std::size_t card = bytes.find("DATE    = '");
    // A FITS card has 80 characters and a block 2880 bytes, so the search result counts only
    // within the first two blocks. Replacing 80 characters by 80 blanks keeps the length and the
    // offsets after it.
    if (card != std::string::npos && card < 2880 * 2) bytes.replace(card, 80, 80, ' ');
    return bytes;
}

// ---------------------------------------------------------------- conversions

void addGroup(UvTable &t, int stations, float time) {
    // Adds one row for each pair of stations, all at the same date and time: 4 stations give 6
    // rows, 3 give 3 and 2 give 1. Two stations form no triangle, which is how a case without
    // OI_T3 is built.
    for (int a = 1; a <= stations; ++a)
        for (int b = a + 1; b <= stations; ++b) {
            UvRow row;
            // The coordinates differ from pair to pair: stations 1 and 2 give u = 12 - 10 = 2 and
            // v = 6, stations 1 and 3 give u = -3 and v = 9.
            row.u = 12.0f * a - 5.0f * b;
            row.v = 3.0f * b;
            row.date = 55000;
            row.time = time;
            row.station1 = static_cast<float>(a);
            row.station2 = static_cast<float>(b);
            for (int c = 0; c < t.nbWlen; ++c) {
                // Amplitude depends on the first station, phase on the second station and the
                // channel, so mixed-up rows or channels change the data. Pair 1 and 2 has
                // amplitude 0.85 and phase 0.8 in channel 0, then 0.7 in channel 1.
                row.vis.push_back(std::polar(0.9f - 0.05f * a, 0.4f * b - 0.1f * c));
                row.weight.push_back(0.02f);
            }
            t.add(row);
        }
}

class OifitsVersion2 : public testing::Test {
  protected:
    void SetUp() override {
        adf = dir.file("array.txt");
        writeText(adf, "S1  0 0 0\nS2  40 0 0\nS3  0 60 0\nS4  -30 -20 5\n");
        // Saved because the conversion settings are globals shared with other tests in the
        // process; TearDown puts this one back.
        dit = __noise_common_MOD_dit;
    }
    // Runs after a failed assertion as well, so version 2 or noise does not leak into the next
    // test.
    void TearDown() override {
        mirvoSetOiFitsVersion(1);
        do_noise = 0;
        __noise_common_MOD_dit = dit;
    }

    int convert(const UvTable &t, int version, bool noise, const std::string &out) {
        // Not an ASSERT, since those return without a value and this function returns the status.
        EXPECT_EQ(mirvoSetOiFitsVersion(version), mirvoSUCCESS);
        // Seeding anew before each run gives the noisy case the same random draws, without which
        // neither the two versions nor the repeated version 1 file could be compared byte for
        // byte.
        mirvoSetRandomSeed(7);
        // Both globals are reset so that a run does not depend on the one before it.
        do_noise = 0;
        __noise_common_MOD_dit = dit;
        const int rows = t.nbRows(), length = t.rowLength(), axis = 0;
        const double centre[3] = {1e6, 2e6, 3e6}, ra = 1.0, dec = -0.5, refChannel = 1,
                     refValue = 1.6, step = 0.05;
        const float equinox = 2000, expTime = 3;
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        // The status is kept until both captures have ended, because googletest allows only one
        // active capture of each stream and the next call starts new ones.
        const int status =
            do_conversion_uvt_oifits_(t.data.data(), &length, &rows, "ARRAY4", centre, &ra, &dec,
                                      &equinox, "HD 9", noise ? "DEMO" : "NONE", &axis, &refChannel,
                                      &refValue, &step, &expTime, adf.c_str(), out.c_str());
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        return status;
    }

    TempDir dir;
    std::string adf;
    float dit = 0;
};

TEST_F(OifitsVersion2, EveryTableCombinationMeetsTheStandardAndKeepsTheData) {
    // The test fails rather than skips when the program is missing.
    ASSERT_EQ(::access("/usr/bin/fitsverify", X_OK), 0)
        << "fitsverify is needed (Debian package fitsverify)";
    struct Case {
        const char *name;
        int channels;
        bool noise;
        std::function<void(UvTable &)> build;
        // The expected extensions in file order, without the primary header.
        std::vector<std::string> tables;
    };
    // The cases vary what decides which tables appear: one channel leaves out OI_VIS, and groups
    // of two stations leave out OI_T3.
    const Case cases[] = {
        {"one channel: no OI_VIS",
         1,
         false,
         [](UvTable &t) {
             addGroup(t, 4, 10);
             addGroup(t, 3, 20);
         },
         {"OI_ARRAY", "OI_TARGET", "OI_WAVELENGTH", "OI_VIS2", "OI_T3"}},
        {"many channels, with noise",
         5,
         true,
         [](UvTable &t) {
             addGroup(t, 4, 10);
             addGroup(t, 4, 20);
         },
         {"OI_ARRAY", "OI_TARGET", "OI_WAVELENGTH", "OI_VIS", "OI_VIS2", "OI_T3"}},
        {"pairs only: no OI_T3",
         3,
         false,
         [](UvTable &t) {
             addGroup(t, 2, 10);
             addGroup(t, 2, 20);
         },
         {"OI_ARRAY", "OI_TARGET", "OI_WAVELENGTH", "OI_VIS", "OI_VIS2"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UvTable t(c.channels);
        c.build(t);
        const std::string v1 = dir.file("v1.fits"), v2 = dir.file("v2.fits");
        ASSERT_EQ(convert(t, 1, c.noise, v1), mirvoSUCCESS);
        ASSERT_EQ(convert(t, 2, c.noise, v2), mirvoSUCCESS);
        Fits f(v2);
        std::vector<std::string> tables;
        for (int hdu = 2; hdu <= f.hdus(); ++hdu) {
            f.moveTo(hdu);
            tables.push_back(f.keyword("EXTNAME"));
        }
        // Comparing whole lists catches missing, surplus and reordered tables alike.
        EXPECT_EQ(tables, c.tables);
        checkAgainstStandard(v2, c.channels);
        EXPECT_EQ(fitsverifyErrors(v2), 0);
        expectSameData(v1, v2);
        // What the run gives, where the observation gives it.
        f.moveTo(1);
        EXPECT_EQ(f.keyword("TELESCOP"), "ARRAY4");
        EXPECT_EQ(f.keyword("INSTRUME"), c.noise ? "DEMO" : "NONE");
        EXPECT_EQ(f.keyword("OBJECT"), "HD 9");
        // The conversion call passes no observer, so the mandatory keyword is expected to hold
        // this filler.
        EXPECT_EQ(f.keyword("OBSERVER"), "UNKNOWN");
        // Back to version 1, the file is byte for byte a version 1 file.
        const std::string again = dir.file("again.fits");
        // Written under its own name so that the first version 1 file remains for the comparison.
        // It shows that the version 2 run in between left nothing behind.
        ASSERT_EQ(convert(t, 1, c.noise, again), mirvoSUCCESS);
        EXPECT_TRUE(withoutWritingDate(readAll(again)) == withoutWritingDate(readAll(v1)));
        Fits g(v1);
        g.moveTo(1);
        std::string ignored;
        EXPECT_FALSE(g.keyword("CONTENT", ignored));
    }
}

TEST_F(OifitsVersion2, OnlyVersionsOneAndTwoAreAccepted) {
    UvTable t(2);
    addGroup(t, 3, 10);
    const std::string out = dir.file("out.fits");
    ASSERT_EQ(mirvoSetOiFitsVersion(2), mirvoSUCCESS);
    // Covers the neighbours of the accepted range, a negative number and one that merely begins
    // with 2.
    for (const int refused : {0, 3, -1, 20})
        EXPECT_EQ(mirvoSetOiFitsVersion(refused), mirvoFAILURE) << refused;
    // The refusals left version 2 in place.
    testing::internal::CaptureStderr();
    // Calls the conversion directly because convert() sets the version itself and would hide
    // whether the refused values had changed it.
    const int rows = t.nbRows(), length = t.rowLength(), axis = 0;
    const double centre[3] = {0, 0, 0}, ra = 1, dec = 0, refChannel = 1, refValue = 2, step = 0.1;
    const float equinox = 2000, expTime = 1;
    ASSERT_EQ(do_conversion_uvt_oifits_(t.data.data(), &length, &rows, "A", centre, &ra, &dec,
                                        &equinox, "T", "NONE", &axis, &refChannel, &refValue, &step,
                                        &expTime, adf.c_str(), out.c_str()),
              mirvoSUCCESS);
    testing::internal::GetCapturedStderr();
    Fits f(out);
    f.moveTo(1);
    EXPECT_EQ(f.keyword("CONTENT"), "OIFITS2");
}

} // namespace
