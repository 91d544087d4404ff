// OIFITS version 2 output: every table combination the conversion makes,
// checked against the standard's mandatory keywords and columns and by
// fitsverify, with the same data as the version 1 file of the same run;
// the primary header's sources; version 1 bytes unchanged.

#include "conversion/slicing.h"
#include "oifits/oifits_standard.h"
#include "support/conversion_support.h"

#include "mirvo/conversion.h"
#include "mirvo/diffvis.h"
#include "mirvo/noise.h"
#include "mirvo/writer.h"

#include <fitsio.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

using convtest::FitsFile;
using convtest::TempDir;
using convtest::UvRow;
using convtest::UvTable;

constexpr double pi = 3.14159265358979323846;

// One line per station: a name and three numbers, no diameter. Keep the count at four, since
// uvTable() numbers its stations 1 to 4 and the FOV check of the conversion test expects four
// nulls.
const char *const fourStations = "S1  0.0 0.0 0.0\n"
                                 "S2  40.0 0.0 0.0\n"
                                 "S3  0.0 60.0 0.0\n"
                                 "S4  -30.0 -20.0 5.0\n";

// Restores version 1 with no header values, whatever a test set.
struct VersionGuard {
    // Runs also when a failed ASSERT leaves the test early, so a version 2 setting cannot reach
    // the tests that follow in the same process.
    ~VersionGuard() { mirvoSetOiFitsVersion(1, nullptr); }
};

// The conversion of one UV table, as a host calls it.
struct Conversion {
    // The defaults give the fullest file: three channels bring OI_VIS, triangles bring OI_T3, and
    // "NONE" keeps the noise model out. The other cases take one of these away.
    std::string instrument = "NONE";
    int channels = 3;
    bool triangles = true;
};

// With an instrument the noise model perturbs every value by a draw of its
// error, so the two files of a run are equal only through the seed. The
// noise set-up replaces the integration time it was given by the one it
// settles on: every conversion starts from the same.
struct Randomized {
    // The member initialiser saves the integration time before a conversion can replace it. The
    // odd names are Fortran module variables as gfortran mangles them, so they are process-wide
    // state and not part of one call.
    Randomized() : dit(__noise_common_MOD_dit) { __noise_common_MOD_randomizeoutput = 1; }
    // Switches the randomising off instead of restoring an earlier state, so two of these must not
    // be nested.
    ~Randomized() {
        __noise_common_MOD_randomizeoutput = 0;
        __noise_common_MOD_dit = dit;
    }
    float dit;
};

// The conversion's ways to the file: slices sized by the library (the
// default), whole records saved at once, slices of two rows and closures.
struct SliceRows {
    explicit SliceRows(long rows) { mirvo::setConversionSliceRows(rows); }
    // Goes back to -1, the library's own sizing, whatever was set before; nested use would lose
    // the outer setting.
    ~SliceRows() { mirvo::setConversionSliceRows(-1); }
};
// The -1 entry has to stay first: the tests take the file of the first pass as the reference that
// the later passes are compared with.
const long slicings[] = {-1, 0, 2};

UvTable uvTable(const Conversion &run) {
    // With triangles the table has 2 x 6 = 12 rows, otherwise 2. The values are computed from the
    // row number and the channel, with no random part, so repeated calls build identical tables.
    UvTable t(run.channels);
    // Two time groups: with triangles every baseline of four stations,
    // otherwise one baseline per time.
    const std::vector<std::pair<float, float>> all{{1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}};
    const std::vector<std::pair<float, float>> pairs{{1, 2}};
    for (int g = 0; g < 2; ++g)
        for (const auto &[a, b] : run.triangles ? all : pairs) {
            UvRow row;
            // Counts the rows already added, so it runs on through the second time group. The same
            // baseline thus has other coordinates at the second time: the last of twelve rows has
            // r = 11, u = 11 + 33 = 44 and v = -7 + 22 = 15.
            const int r = t.nbRows();
            row.u = 11.0f + 3.0f * r;
            row.v = -7.0f + 2.0f * r;
            // Read as a Modified Julian Date, 55000 is 18 June 2009, the day the DATE-OBS check of
            // the conversion test expects. Change both together.
            row.date = 55000;
            // The two groups lie at 3600 s and 4200 s. The OI_FLUX test reads this 600 s
            // difference back from the MJD column.
            row.time = 3600.0f + 600.0f * g;
            row.station1 = a;
            row.station2 = b;
            for (int c = 0; c < run.channels; ++c) {
                // The amplitude drops by 0.02 per row and stays positive, 0.9 - 0.22 = 0.68 in the
                // twelfth. The phase also changes from channel to channel, so the channels of a
                // row differ.
                row.vis.push_back(std::polar(0.9f - 0.02f * r, 0.2f * r - 0.3f * c));
                row.weight.push_back(0.02f + 0.001f * r);
            }
            t.add(row);
        }
    return t;
}

int convert(const Conversion &run, const std::string &adf, const std::string &out,
            std::string *err) {
    // The noise set-up's parameter lines are of no use here.
    mirvoSetQuiet(1);
    // The version, the random seed and the slicing are process-wide settings which the caller
    // makes before this call; convert() itself leaves them alone.
    UvTable t = uvTable(run);
    const int rows = t.nbRows(), length = t.rowLength();
    const std::array<double, 3> centre{{1000.0, 2000.0, 3000.0}};
    const double ra = pi / 4, dec = -pi / 6, refChannel = 1, refValue = 2.2, step = 0.01;
    const float equinox = 2000.0f, expTime = 2.5f;
    const int axisIsFrequency = 0;
    // Must be constructed before the conversion, to save the integration time, and lives until the
    // return, so the next call starts from the same value.
    Randomized randomized;
    // GoogleTest allows one stderr capture at a time, so a caller must not be capturing around
    // convert(). The captured text goes to `err` on success as well as on failure.
    testing::internal::CaptureStderr();
    const int status = do_conversion_uvt_oifits_(
        t.data.data(), &length, &rows, "TESTARRAY", centre.data(), &ra, &dec, &equinox, "HD 1234",
        run.instrument.c_str(), &axisIsFrequency, &refChannel, &refValue, &step, &expTime,
        adf.c_str(), out.c_str());
    const std::string text = testing::internal::GetCapturedStderr();
    if (err != nullptr) *err = text;
    // The conversion leaves noise switched on for the rest of the process.
    do_noise = 0;
    return status;
}

std::string contents(const std::string &path) {
    // A file that cannot be opened reads as an empty string, and two empty strings compare equal.
    // The callers therefore assert that the conversion succeeded before they compare.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The file with its DATE card's value blanked.
std::string undated(const std::string &path) {
    std::string bytes = contents(path);
    // Walks the 80-byte cards of the first 2880-byte block, at most 36 of them. The padded
    // eight-character name keeps DATE-OBS from matching. Bytes 0 to 9 of the card, the name and "=
    // ", stay and the other 70 become blanks, so the length of the file does not change.
    for (std::size_t card = 0; card + 80 <= std::min<std::size_t>(bytes.size(), 2880); card += 80)
        if (bytes.compare(card, 8, "DATE    ") == 0) bytes.replace(card + 10, 70, 70, ' ');
    return bytes;
}

// fitsverify exits with the number of errors it found (-e: errors only).
int fitsverifyErrors(const std::string &path) {
    // The output is thrown away, so the exit status is the one result. The quotes let the path
    // hold blanks, but not a single quote.
    const std::string command = "/usr/bin/fitsverify -q -e '" + path + "' > /dev/null 2>&1";
    const int status = std::system(command.c_str());
    // A shell that did not exit normally gives -1, and a program the shell cannot find gives 127.
    // Neither passes for the 0 the tests expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ---------------------------------------------------------------- raw reading

struct Fits {
    explicit Fits(const std::string &path) {
        // Opens the path literally, without CFITSIO's extended file name syntax. CFITSIO calls do
        // nothing once the status they are given is an error, so the first failure stays in
        // `status` and a test can check it after a run of reads.
        fits_open_diskfile(&f, path.c_str(), READONLY, &status);
    }
    ~Fits() {
        // A status of its own, so that the file is closed even after a read has failed.
        int ignored = 0;
        if (f != nullptr) fits_close_file(f, &ignored);
    }
    fitsfile *f = nullptr;
    int status = 0;

    int hdus() {
        int n = 0;
        fits_get_num_hdus(f, &n, &status);
        return n;
    }
    // CFITSIO counts HDUs from 1, and 1 is the primary header.
    void move(int hdu) { fits_movabs_hdu(f, hdu, nullptr, &status); }
    // Every keyword card's value, by name (COMMENT, HISTORY and blanks left out).
    std::map<std::string, std::string> header() {
        // The values are the raw card text: strings keep their quotes and padding, as in 'yr
        // '. The comparisons in the conversion test rely on that form; text() returns strings
        // without either.
        std::map<std::string, std::string> cards;
        int count = 0;
        fits_get_hdrspace(f, &count, nullptr, &status);
        for (int k = 1; k <= count; ++k) {
            char name[FLEN_KEYWORD] = {}, value[FLEN_VALUE] = {}, comment[FLEN_COMMENT] = {};
            fits_read_keyn(f, k, name, value, comment, &status);
            // Commentary cards come back with an empty value, which is how they are left out. If a
            // keyword is repeated, its last card wins.
            if (value[0] != '\0') cards[name] = value;
        }
        return cards;
    }
    std::string text(const char *key) {
        // Reads with a local status: a missing keyword gives "<missing>" and leaves the shared
        // `status` as it was, so the reads after it still work.
        char value[FLEN_VALUE] = {};
        int s = 0;
        fits_read_key(f, TSTRING, key, value, nullptr, &s);
        return s == 0 ? std::string(value) : std::string("<missing>");
    }
};

// Bytes per element of a TFORM type letter.
std::size_t elementSize(char type) {
    switch (type) {
    case 'L':
    case 'A':
    case 'B':
        return 1;
    case 'I':
        return 2;
    case 'J':
    case 'E':
        return 4;
    case 'D':
    case 'K':
        return 8;
    // Any other letter counts as zero bytes, which would empty the column and shift the ones after
    // it. A new column type in the output has to be added here first.
    default:
        return 0;
    }
}

// The cells of every column as stored, by column name: each row's bytes of
// the column, row after row. Column offsets come from the TFORMs alone.
std::map<std::string, std::string> columnBytes(Fits &fits,
                                               std::map<std::string, std::string> &forms) {
    // Works on the table the file currently stands at, so move() comes first. `forms` is a second
    // result: it receives each column's TFORM under the same name as its cells.
    std::map<std::string, std::string> cells;
    int columns = 0;
    long rows = 0;
    long rowLength = 0;
    fits_get_num_cols(fits.f, &columns, &fits.status);
    fits_get_num_rows(fits.f, &rows, &fits.status);
    fits_read_key(fits.f, TLONG, "NAXIS1", &rowLength, nullptr, &fits.status);
    // Holds the whole table as raw bytes, without byte swapping or scaling, so equal cells mean
    // bit for bit the same data in the file.
    std::string image(static_cast<std::size_t>(rowLength * rows), '\0');
    // An empty table has no bytes to read, but the loop below still enters its column names and
    // forms.
    if (rows > 0)
        fits_read_tblbytes(fits.f, 1, 1, rowLength * rows,
                           reinterpret_cast<unsigned char *>(image.data()), &fits.status);
    std::size_t offset = 0;
    for (int c = 1; c <= columns; ++c) {
        const std::string index = std::to_string(c);
        const std::string name = fits.text(("TTYPE" + index).c_str());
        const std::string form = fits.text(("TFORM" + index).c_str());
        // Splits the TFORM into count and letter: "16A" gives 16 x 1 = 16 bytes and "3D" gives 3 x
        // 8 = 24. A missing count means one, so "E" gives 4.
        std::size_t k = 0;
        while (k < form.size() && std::isdigit(static_cast<unsigned char>(form[k])))
            ++k;
        const std::size_t repeat = k > 0 ? std::stoul(form.substr(0, k)) : 1;
        const std::size_t width = repeat * elementSize(form[k]);
        std::string &column = cells[name];
        // The columns of a FITS binary table lie in a row without gaps, so the widths added up so
        // far are the column's offset, and its cell in row r starts r row lengths further on.
        for (long r = 0; r < rows; ++r)
            column.append(image, r * rowLength + offset, width);
        forms[name] = form;
        offset += width;
    }
    return cells;
}

// ---------------------------------------------------------------- checker

TEST(Oifits2Standard, CheckerFindsWhatAVersion1FileLacks) {
    // Proves that the checker reports something. The other tests expect an empty list from it,
    // which would mean little if it never complained.
    TempDir dir;
    const std::string adf = dir.file("array.txt"), out = dir.file("v1.fits");
    convtest::writeText(adf, fourStations);
    ASSERT_EQ(convert(Conversion{}, adf, out, nullptr), mirvoSUCCESS);
    const std::vector<std::string> problems = oifits2::check(out);
    const char *const expected[] = {
        "primary header: keyword CONTENT missing",
        "primary header: keyword ORIGIN missing",
        "primary header: keyword OBJECT missing",
        "OI_ARRAY: OI_REVN 1, expected 2",
        "OI_T3: OI_REVN 1, expected 2",
        "OI_ARRAY: column FOV missing",
        "OI_ARRAY: column FOVTYPE missing",
        "OI_TARGET: column EQUINOX: unit 'year', expected 'yr'",
        "OI_TARGET: column PMDEC_ERR: unit 'deg/year', expected 'deg/yr'",
        "OI_VIS2: keyword OI_REVN = '1', expected 2",
    };
    // Looks for whole lines, in any order. The checker may report more than these, so a further
    // finding does not fail the test.
    for (const char *line : expected)
        EXPECT_NE(std::find(problems.begin(), problems.end(), line), problems.end()) << line;
}

// ---------------------------------------------------------------- conversion

TEST(Oifits2Conversion, EveryTableCombinationMeetsTheStandardWithTheVersion1Data) {
    struct Case {
        const char *name;
        Conversion run;
        // The tables the file must hold besides the four that are in every case. More than one
        // channel brings OI_VIS and triangles bring OI_T3; the instrument changes neither.
        bool vis, t3;
    };
    const Case cases[] = {
        {"OI_VIS and OI_T3", {"NONE", 3, true}, true, true},
        {"OI_VIS without OI_T3", {"NONE", 3, false}, true, false},
        {"OI_T3 without OI_VIS", {"NONE", 1, true}, false, true},
        {"neither", {"NONE", 1, false}, false, false},
        {"OI_VIS and OI_T3 with noise", {"AMBER", 3, true}, true, true},
        {"OI_VIS without OI_T3 with noise", {"AMBER", 3, false}, true, false},
        {"OI_T3 without OI_VIS with noise", {"AMBER", 1, true}, false, true},
        {"neither with noise", {"AMBER", 1, false}, false, false},
    };
    // Asked once before the loop, so a missing program stops the test with this message instead of
    // failing every case with exit status 127.
    ASSERT_EQ(::access("/usr/bin/fitsverify", X_OK), 0)
        << "fitsverify is needed (Debian package fitsverify)";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one case. Its destructor puts version 1 back, which the next case needs
        // because it writes its version 1 file before choosing version 2.
        VersionGuard guard;
        TempDir dir;
        const std::string adf = dir.file("array.txt");
        const std::string one = dir.file("v1.fits"), two = dir.file("v2.fits");
        convtest::writeText(adf, fourStations);
        std::string err;
        // Set again directly before every conversion, because the draws advance the generator.
        // Without the same start the noisy cases would differ in every perturbed value.
        mirvoSetRandomSeed(4242);
        ASSERT_EQ(convert(c.run, adf, one, &err), mirvoSUCCESS) << err;
        ASSERT_EQ(mirvoSetOiFitsVersion(2, nullptr), mirvoSUCCESS);
        // Version 2 takes every way to the file; the files are the same.
        for (long rows : slicings) {
            SliceRows slicing(rows);
            // The first pass writes `two`, the reference. The passes for 0 and 2 rows write v2-0
            // and v2-2, which are compared with it.
            const std::string path = rows == -1 ? two : dir.file("v2-" + std::to_string(rows));
            mirvoSetRandomSeed(4242);
            ASSERT_EQ(convert(c.run, adf, path, &err), mirvoSUCCESS) << err;
            if (path != two) {
                EXPECT_TRUE(undated(path) == undated(two)) << rows;
            }
        }

        for (const std::string &problem : oifits2::check(two))
            ADD_FAILURE() << problem;
        EXPECT_EQ(fitsverifyErrors(two), 0);

        // The comparison covers the order of the tables in the file as well as their names.
        std::vector<std::string> tables{"OI_ARRAY", "OI_TARGET", "OI_WAVELENGTH"};
        if (c.vis) tables.push_back("OI_VIS");
        tables.push_back("OI_VIS2");
        if (c.t3) tables.push_back("OI_T3");
        EXPECT_EQ(FitsFile(two).extensions(), tables);
        EXPECT_EQ(FitsFile(one).extensions(), tables);

        Fits v1(one), v2(two);
        ASSERT_EQ(v1.status, 0);
        ASSERT_EQ(v2.status, 0);
        ASSERT_EQ(v1.hdus(), v2.hdus());
        for (int h = 1; h <= v1.hdus(); ++h) {
            v1.move(h);
            v2.move(h);
            const std::string extname = h == 1 ? "primary" : v1.text("EXTNAME");
            SCOPED_TRACE(extname);
            // Every version 1 keyword keeps its value, but the revision,
            // the creation date and the units version 2 spells otherwise.
            // The columns' own keywords are compared by name below: VISREFMAP
            // moves the columns after it along by one.
            std::map<std::string, std::string> k1 = v1.header(), k2 = v2.header();
            // Goes through the version 1 keywords, so one that got lost fails, while one that
            // version 2 adds is accepted here and left to the checker.
            for (const auto &[name, value] : k1) {
                if (name == "DATE") continue;
                if (name.compare(0, 5, "TUNIT") == 0) continue;
                ASSERT_TRUE(k2.count(name)) << name;
                if (name == "OI_REVN") {
                    EXPECT_EQ(value, "1");
                    EXPECT_EQ(k2[name], "2");
                } else if (value == "'year    '") {
                    EXPECT_EQ(k2[name], "'yr      '") << name;
                } else if (value == "'deg/year'") {
                    EXPECT_EQ(k2[name], "'deg/yr  '") << name;
                } else if (name.compare(0, 5, "TTYPE") != 0 && name.compare(0, 5, "TFORM") != 0 &&
                           name.compare(0, 5, "TUNIT") != 0 && name != "NAXIS1" &&
                           name != "TFIELDS") {
                    // NAXIS1 and TFIELDS are exempt because version 2 adds columns and widens the
                    // target's texts, which changes both the row length and the column count.
                    EXPECT_EQ(k2[name], value) << name;
                }
            }
            if (h == 1) continue;
            // Every version 1 column holds the same bytes in version 2, but
            // TIME, which is 0 there, and the target's texts, which are
            // twice as wide (the record's 32 characters, of which version 1
            // keeps 16).
            std::map<std::string, std::string> f1, f2;
            const auto cells1 = columnBytes(v1, f1);
            const auto cells2 = columnBytes(v2, f2);
            // Pairs the columns by name, since a position means different columns in the two files
            // once one has been inserted.
            for (const auto &[name, bytes] : cells1) {
                SCOPED_TRACE(name);
                ASSERT_TRUE(cells2.count(name));
                const std::string &after = cells2.at(name);
                if (name == "TIME" && extname != "ZIRCA_DATA") {
                    EXPECT_EQ(f2[name], f1[name]);
                    // A floating-point zero is all zero bytes in any byte order, so the raw cells
                    // can be tested without converting them.
                    EXPECT_TRUE(after == std::string(bytes.size(), '\0'));
                } else if (name == "TARGET" || name == "SPECTYP") {
                    EXPECT_EQ(f1[name], "16A");
                    EXPECT_EQ(f2[name], "32A");
                    // Both files must have the same number of rows: twice the width then gives
                    // exactly twice the bytes. Row 1, for example, is bytes 16 to 31 in version 1
                    // and begins at byte 32 in version 2.
                    ASSERT_EQ(after.size(), 2 * bytes.size());
                    for (std::size_t r = 0; r < bytes.size() / 16; ++r)
                        EXPECT_EQ(after.substr(32 * r, 16), bytes.substr(16 * r, 16));
                } else {
                    EXPECT_EQ(f2[name], f1[name]);
                    EXPECT_TRUE(after == bytes);
                }
            }
            if (extname == "OI_ARRAY") {
                // The two additional columns are FOV and FOVTYPE.
                EXPECT_EQ(cells2.size(), cells1.size() + 2);
                EXPECT_EQ(v2.text("FRAME"), "GEOCENTRIC");
            } else if (extname == "OI_VIS") {
                EXPECT_EQ(cells2.size(), cells1.size() + 1);
                // One logical for every pair of channels: three channels make "9L".
                EXPECT_EQ(f2["VISREFMAP"], std::to_string(c.run.channels * c.run.channels) + "L");
            } else {
                EXPECT_EQ(cells2.size(), cells1.size());
            }
        }
        // Checked again after the loop, because an error in any of the reads above stays in the
        // status.
        ASSERT_EQ(v1.status, 0);
        ASSERT_EQ(v2.status, 0);

        // The primary header from the call's names; the conversion's stations
        // have no diameter, so no field of view.
        FitsFile f(two);
        f.selectPrimary();
        EXPECT_EQ(f.keyword("CONTENT"), "OIFITS2");
        EXPECT_EQ(f.keyword("TELESCOP"), "TESTARRAY");
        EXPECT_EQ(f.keyword("INSTRUME"), c.run.instrument);
        EXPECT_EQ(f.keyword("OBJECT"), "HD 1234");
        // The day of the UV table at midnight; the 3600 s of the first rows do not appear in it.
        EXPECT_EQ(f.keyword("DATE-OBS"), "2009-06-18T00:00:00.0000");
        f.select("OI_ARRAY");
        std::vector<char> nulls;
        const std::vector<double> fov = f.doubles("FOV", &nulls);
        EXPECT_EQ(nulls, std::vector<char>(4, 1));
        EXPECT_EQ(f.strings("FOVTYPE"), std::vector<std::string>(4, "FWHM"));
        if (c.vis) {
            f.select("OI_VIS");
            EXPECT_EQ(f.keyword("AMPTYP"), "differential");
            EXPECT_EQ(f.keyword("PHITYP"), "differential");
        }
    }
}

// ---------------------------------------------------------------- the header

template <std::size_t N> void setText(char (&field)[N], const std::string &text) {
    // Clears the whole field first, so a shorter text ends in NULs. A text of N characters or more
    // fills the field and leaves no NUL, which the header test uses on purpose.
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(N, text.size()));
}

// The smallest records a save takes: squared visibilities, with a target
// record of `targets` targets and stations of the given diameters.
struct SmallRecords {
    OiArray array{};
    OiTarget target{};
    Wavelength wave{};
    Vis2 vis2{};
    // Uses EXPECT throughout, because GoogleTest's ASSERT macros return from the function and
    // cannot be used in a constructor.
    SmallRecords(int targets, std::vector<float> diameters) {
        EXPECT_EQ(mirvoAllocateOiArray(&array, static_cast<int>(diameters.size())), mirvoSUCCESS);
        setText(array.arrayName, "VLTI");
        setText(array.coordinateFrame, "GEOCENTRIC");
        for (std::size_t i = 0; i < diameters.size(); ++i) {
            // Station indices start at 1 and follow the order of `diameters`; the visibility row
            // below refers to stations 1 and 2.
            array.element[i].stationIndex = static_cast<int>(i) + 1;
            array.element[i].diameter = diameters[i];
        }
        EXPECT_EQ(mirvoAllocateOiTarget(&target, targets), mirvoSUCCESS);
        for (int t = 0; t < targets; ++t) {
            // The id starts at 1 but the number in the name at 0, so target 1, to which the
            // visibility row belongs, is "Star 0".
            target.element[t].targetId = t + 1;
            setText(target.element[t].targetName, "Star " + std::to_string(t));
        }
        // 1.6 to 2.4 micrometres: the centre is 2 micrometres.
        EXPECT_EQ(mirvoAllocateWavelength(&wave, 3), mirvoSUCCESS);
        setText(wave.insName, "GRAVITY");
        // In nanometres and out of order on purpose: half way between the extremes is (1600 +
        // 2400) / 2 = 2000, while taking the first and last channel would give 2200 and fail the
        // field of view test.
        const float wavelengths[] = {2400.0f, 1600.0f, 2000.0f};
        for (int c = 0; c < 3; ++c) {
            wave.wlen[c] = wavelengths[c];
            wave.bandwidth[c] = 50.0f;
        }
        // One frame, one baseline and three channels. The channel count has to match the
        // wavelengths above.
        EXPECT_EQ(mirvoAllocateVis2(&vis2, 1, 1, 3), mirvoSUCCESS);
        setText(vis2.dateObs, "2024-05-01T03:04:05");
        Vis2TableEntry &e = vis2.table[0];
        e.targetId = 1;
        e.stationIndex[0] = 1;
        e.stationIndex[1] = 2;
    }
    ~SmallRecords() {
        mirvoReleaseOiArray(&array);
        mirvoReleaseOiTarget(&target);
        mirvoReleaseWavelength(&wave);
        mirvoReleaseVis2(&vis2);
    }
    int save(const std::string &path, bool withArray = true, bool withWave = true) {
        // The message is dropped; callers see the status alone. An omitted record is passed as
        // null but stays allocated, so the same records can be saved again with it.
        ErrorMessage msg = "";
        return mirvoSaveOiFile(path.c_str(), withArray ? &array : nullptr, &target, nullptr,
                               nullptr, &vis2, nullptr, withWave ? &wave : nullptr, nullptr, msg);
    }
};

TEST(Oifits2Header, ValuesFromTheRecordsTheHostAndPlaceholders) {
    const std::string longText(80, 'x');
    // Fields that are not set below stay empty, and an empty field counts as not given: the second
    // case still expects the placeholder for ORIGIN.
    OiFitsHeader given{};
    setText(given.observer, "J. Doe");
    setText(given.progId, "112.C-0001(A)");
    setText(given.procSoft, longText); // 69 bytes without a NUL
    setText(given.obsTech, "SPECKLE");

    struct Case {
        const char *name;
        const OiFitsHeader *header;
        int targets;
        bool array, wave;
        std::map<std::string, std::string> expected;
    };
    const std::string unknown = "UNKNOWN";
    // Only this beginning of PROCSOFT is compared; what follows it is left open.
    const std::string software = "mirvo ";
    // One target gives its own name as OBJECT, two give MULTI. The 80 x's fill the 69-byte field,
    // yet PROCSOFT has 68: a card of 80 characters less 10 for the name and "= " and 2 for the
    // quotes. Each `expected` lists just the keywords its case is about.
    const Case cases[] = {
        {"nothing given",
         nullptr,
         1,
         true,
         true,
         {{"TELESCOP", "VLTI"},
          {"INSTRUME", "GRAVITY"},
          {"OBJECT", "Star 0"},
          {"ORIGIN", unknown},
          {"OBSERVER", unknown},
          {"INSMODE", unknown},
          {"REFERENC", unknown},
          {"PROG_ID", unknown},
          {"OBSTECH", "INTERFEROMETRY"}}},
        {"host values, several targets",
         &given,
         2,
         true,
         true,
         {{"OBJECT", "MULTI"},
          {"OBSERVER", "J. Doe"},
          {"PROG_ID", "112.C-0001(A)"},
          {"PROCSOFT", std::string(68, 'x')},
          {"OBSTECH", "SPECKLE"},
          {"ORIGIN", unknown}}},
        {"no array, no wavelengths",
         nullptr,
         1,
         false,
         false,
         {{"TELESCOP", unknown}, {"INSTRUME", unknown}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VersionGuard guard;
        TempDir dir;
        const std::string path = dir.file("out.fits");
        SmallRecords records(c.targets, {8.2f, 1.8f});
        ASSERT_EQ(mirvoSetOiFitsVersion(2, c.header), mirvoSUCCESS);
        ASSERT_EQ(records.save(path, c.array, c.wave), mirvoSUCCESS);
        FitsFile f(path);
        f.selectPrimary();
        EXPECT_EQ(f.keyword("CONTENT"), "OIFITS2");
        EXPECT_EQ(f.keyword("DATE-OBS"), "2024-05-01T03:04:05");
        for (const auto &[key, value] : c.expected)
            EXPECT_EQ(f.keyword(key), value) << key;
        // With a header from the host PROCSOFT is the host's text, so the library's own name is
        // looked for only without one.
        if (c.header == nullptr) {
            EXPECT_EQ(f.keyword("PROCSOFT").compare(0, software.size(), software), 0);
        }
    }
}

TEST(Oifits2Header, FieldOfViewIsTheBeamWidthAtTheCentreWavelength) {
    VersionGuard guard;
    TempDir dir;
    const std::string path = dir.file("out.fits");
    // Two usable diameters, then zero and a negative one. Neither of the last two can give a beam
    // width, so their cells must be null.
    SmallRecords records(1, {8.0f, 1.6f, 0.0f, -1.0f});
    ASSERT_EQ(mirvoSetOiFitsVersion(2, nullptr), mirvoSUCCESS);
    ASSERT_EQ(records.save(path), mirvoSUCCESS);
    FitsFile f(path);
    f.select("OI_ARRAY");
    std::vector<char> nulls;
    const std::vector<double> fov = f.doubles("FOV", &nulls);
    // The Airy pattern's FWHM, 1.029 times 2e-6 m over 8 m and 1.6 m,
    // radians to arcseconds (648000 / pi); the wavelengths are single
    // precision.
    const double arcsec = 648000.0 / pi;
    // For 8 m this is 1.029 x 2.5e-7 rad, about 0.0531 arcsec; the 1.6 m station is five times
    // smaller and gets five times as much, about 0.265. The tolerance is relative to the value, to
    // suit single-precision input.
    EXPECT_NEAR(fov[0], 1.029 * 2e-6 / 8.0 * arcsec, 1e-7 * fov[0]);
    EXPECT_NEAR(fov[1], 1.029 * 2e-6 / 1.6 * arcsec, 1e-7 * fov[1]);
    EXPECT_EQ(nulls, (std::vector<char>{0, 0, 1, 1}));
    // Without wavelengths no station has a field of view.
    const std::string bare = dir.file("bare.fits");
    ASSERT_EQ(records.save(bare, true, false), mirvoSUCCESS);
    FitsFile g(bare);
    g.select("OI_ARRAY");
    g.doubles("FOV", &nulls);
    EXPECT_EQ(nulls, std::vector<char>(4, 1));
}

TEST(Oifits2Header, OtherVersionsAreRefusedAndTheSettingKept) {
    VersionGuard guard;
    TempDir dir;
    // Starts from version 2, not from the default, so that a refused call which fell back to
    // version 1 would make a difference.
    ASSERT_EQ(mirvoSetOiFitsVersion(2, nullptr), mirvoSUCCESS);
    for (int version : {0, 3, -1}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(mirvoSetOiFitsVersion(version, nullptr), mirvoFAILURE);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "mirvoSetOiFitsVersion(): OIFITS version " + std::to_string(version) +
                      " unknown (1 or 2)\n");
    }
    // A FITS header holds printable ASCII only; the check stops at the
    // 68 characters written.
    struct Text {
        const char *text;
        bool refused;
    };
    // The tab is character 69, just past the part that is checked and written. The string must
    // outlive `texts`, which keeps a pointer into it.
    const std::string past = std::string(68, 'x') + "\t";
    const Text texts[] = {{"Universit\xc3\xa9", true}, {"tab\there", true}, {past.c_str(), false}};
    for (const Text &t : texts) {
        OiFitsHeader given{};
        setText(given.obsTech, t.text);
        testing::internal::CaptureStderr();
        // The first text ends in a two-byte UTF-8 character, outside ASCII, and the second holds a
        // control character. The check applies with version 1 too, which writes none of these
        // values.
        EXPECT_EQ(mirvoSetOiFitsVersion(1, &given), t.refused ? mirvoFAILURE : mirvoSUCCESS);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  t.refused ? "mirvoSetOiFitsVersion(): OBSTECH holds a character that is not "
                              "printable ASCII\n"
                            : "");
        if (!t.refused) {
            // The accepted call has just switched to version 1, so version 2 is chosen again for
            // the save at the end of the test.
            ASSERT_EQ(mirvoSetOiFitsVersion(2, nullptr), mirvoSUCCESS);
        }
    }
    SmallRecords records(1, {1.0f});
    const std::string path = dir.file("out.fits");
    ASSERT_EQ(records.save(path), mirvoSUCCESS);
    FitsFile f(path);
    f.selectPrimary();
    EXPECT_EQ(f.keyword("CONTENT"), "OIFITS2");
}

// ---------------------------------------------------------------- OI_FLUX

// The spectrum a host sets is written by every way to the file alike, one
// row per time, in version 2 only; other channel counts get none.
TEST(Oifits2Flux, EveryWayToTheFileWritesTheSpectrum) {
    // The spectrum is process-wide like the version. No fluxes together with a count of 0 clears
    // it, also when an ASSERT ends the test early.
    struct Reset {
        ~Reset() { mirvoSetOiFlux(nullptr, nullptr, 0); }
    } reset;
    VersionGuard guard;
    TempDir dir;
    const std::string adf = dir.file("array.txt");
    convtest::writeText(adf, fourStations);
    // Three values to match the three channels of a default Conversion; with another count the
    // table would not be written.
    const double flux[] = {1.5, 1.25, 1.0};
    const double error[] = {0.1, 0.2, 0.3};
    ASSERT_EQ(mirvoSetOiFlux(flux, error, 3), mirvoSUCCESS);
    const std::string one = dir.file("v1.fits");
    ASSERT_EQ(convert(Conversion{}, adf, one, nullptr), mirvoSUCCESS);
    EXPECT_EQ(FitsFile(one).extensions(),
              (std::vector<std::string>{"OI_ARRAY", "OI_TARGET", "OI_WAVELENGTH", "OI_VIS",
                                        "OI_VIS2", "OI_T3"}));
    ASSERT_EQ(mirvoSetOiFitsVersion(2, nullptr), mirvoSUCCESS);
    std::string first;
    for (long rows : slicings) {
        SCOPED_TRACE(rows);
        SliceRows slicing(rows);
        const std::string path = dir.file("v2-" + std::to_string(rows) + ".fits");
        ASSERT_EQ(convert(Conversion{}, adf, path, nullptr), mirvoSUCCESS);
        // The first file is the reference, so its own comparison below is trivially true and the
        // later passes do the testing.
        if (first.empty()) first = path;
        EXPECT_TRUE(undated(path) == undated(first));
        for (const std::string &problem : oifits2::check(path))
            ADD_FAILURE() << problem;
    }
    EXPECT_EQ(fitsverifyErrors(first), 0);
    FitsFile f(first);
    f.select("OI_FLUX");
    // In the standard "C" marks a calibrated spectrum. INSNAME is the run's instrument name and
    // ties the table to its OI_WAVELENGTH.
    EXPECT_EQ(f.keyword("CALSTAT"), "C");
    EXPECT_EQ(f.keyword("INSNAME"), "NONE");
    // Two time groups: two rows, each with the spectrum as given.
    EXPECT_EQ(f.doubles("FLUXDATA"), (std::vector<double>{1.5, 1.25, 1.0, 1.5, 1.25, 1.0}));
    EXPECT_EQ(f.doubles("FLUXERR"), (std::vector<double>{0.1, 0.2, 0.3, 0.1, 0.2, 0.3}));
    const std::vector<double> mjd = f.doubles("MJD");
    ASSERT_EQ(mjd.size(), 2u);
    // MJD counts days, so 600 s is about 0.00694. Near 55000 a double resolves below a
    // microsecond, which leaves the tolerance of a millisecond ample room.
    EXPECT_NEAR((mjd[1] - mjd[0]) * 86400.0, 600.0, 1e-3);
    // A spectrum of another channel count is not this file's.
    ASSERT_EQ(mirvoSetOiFlux(flux, nullptr, 2), mirvoSUCCESS);
    const std::string other = dir.file("other.fits");
    ASSERT_EQ(convert(Conversion{}, adf, other, nullptr), mirvoSUCCESS);
    // OI_FLUX would follow OI_T3, as the last table. Setting two channels succeeds; it is the
    // three-channel conversion that leaves the spectrum out.
    EXPECT_EQ(FitsFile(other).extensions().back(), "OI_T3");
    testing::internal::CaptureStderr();
    // No fluxes with a count other than 0 is an error, unlike the clearing call in Reset.
    EXPECT_EQ(mirvoSetOiFlux(nullptr, nullptr, 3), mirvoFAILURE);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "mirvoSetOiFlux(): 3 channels without their fluxes\n");
}

// ---------------------------------------------------------------- VISREFMAP

// The differential phase of every channel of entry `e` after the
// synthesis, with channel `moved`'s visibility turned by a tenth of a
// radian first (-1: none).
std::vector<double> phasesWith(const Vis &source, Wavelength &wave, int e, int moved) {
    // Works on a copy, because the synthesis writes its phases into the record it is given.
    // `source` stays unchanged for the next channel to be turned.
    Vis vis{};
    EXPECT_EQ(mirvoAllocateVis(&vis, 1, source.nbBases, source.nbWlen), mirvoSUCCESS);
    // Copies one frame of visibilities, variances and flags, so `source` must have been allocated
    // with a single frame.
    for (int b = 0; b < source.nbBases; ++b)
        for (int l = 0; l < source.nbWlen; ++l) {
            vis.table[b].vis[l] = source.table[b].vis[l];
            vis.table[b].sigma2Vis[l] = source.table[b].sigma2Vis[l];
            vis.table[b].flag[l] = source.table[b].flag[l];
        }
    if (moved >= 0) {
        mirvoCOMPLEX &z = vis.table[e].vis[moved];
        const std::complex<double> turned = std::complex<double>(z.re, z.im) * std::polar(1.0, 0.1);
        // A blank channel has to stay blank. Turning it would change the marker value, and the
        // synthesis would then take it for a measurement.
        if (z.re != BlankValue) z = {turned.real(), turned.imag()};
    }
    ErrorMessage msg = "";
    EXPECT_EQ(mirvoFakeZircaDiffVis(&vis, &wave, msg), mirvoSUCCESS) << msg;
    // The phases are copied out before the release below frees them.
    std::vector<double> phases(vis.table[e].diffVisPhi, vis.table[e].diffVisPhi + vis.nbWlen);
    mirvoReleaseVis(&vis);
    return phases;
}

// VISREFMAP lists, for each channel, the channels whose visibility moves its
// differential phase: found here by turning each channel in turn.
TEST(Oifits2VisRefMap, ListsTheChannelsTheSynthesisCompares) {
    constexpr int channels = 4;
    struct Entry {
        const char *name;
        std::array<int, channels> flags;
        int blankChannel; // -1: none
    };
    // Each entry becomes one baseline of a single record. The last leaves channel 1 alone valid,
    // with no other channel to be compared with.
    const Entry entries[] = {
        {"all valid", {0, 0, 0, 0}, -1},
        {"one flagged", {0, 1, 0, 0}, -1},
        {"one blank", {0, 0, 0, 0}, 3},
        {"only one valid", {1, 0, 1, 1}, -1},
    };
    const int nbBases = static_cast<int>(std::size(entries));
    VersionGuard guard;
    TempDir dir;
    SmallRecords records(1, {8.0f, 8.0f});
    // The wavelengths in `records` have three channels, so the test makes its own with four and
    // hands those to the synthesis and the save.
    Wavelength wave{};
    ASSERT_EQ(mirvoAllocateWavelength(&wave, channels), mirvoSUCCESS);
    setText(wave.insName, "GRAVITY");
    for (int l = 0; l < channels; ++l) {
        wave.wlen[l] = 2000.0f + 10.0f * l;
        wave.bandwidth[l] = 10.0f;
    }
    Vis vis{};
    ASSERT_EQ(mirvoAllocateVis(&vis, 1, nbBases, channels), mirvoSUCCESS);
    setText(vis.dateObs, "2024-05-01T03:04:05");
    for (int b = 0; b < nbBases; ++b) {
        VisTableEntry &e = vis.table[b];
        e.targetId = 1;
        e.stationIndex[0] = 1;
        e.stationIndex[1] = 2;
        for (int l = 0; l < channels; ++l) {
            // Amplitude and phase differ in every channel, so turning one of them shows up in the
            // phases of the channels that are compared with it.
            const std::complex<double> z = std::polar(0.8 - 0.05 * l, 0.3 * l + 0.1 * b);
            e.vis[l] = {z.real(), z.imag()};
            e.sigma2Vis[l] = {1e-4, 1e-4};
            e.flag[l] = entries[b].flags[l];
        }
        // The marker in the real part is enough; phasesWith() looks at that part too.
        if (entries[b].blankChannel >= 0) e.vis[entries[b].blankChannel] = {BlankValue, 0.0};
    }
    // The reference of each channel, from the synthesis's behaviour.
    std::vector<std::vector<char>> expected(nbBases);
    for (int b = 0; b < nbBases; ++b) {
        const std::vector<double> base = phasesWith(vis, wave, b, -1);
        // Flattened as i * channels + j, with i the channel whose phase is observed and j the one
        // turned. If turning channel 1 moves the phase of channel 2, element 2 x 4 + 1 = 9 is set.
        expected[b].assign(channels * channels, 0);
        for (int j = 0; j < channels; ++j) {
            const std::vector<double> moved = phasesWith(vis, wave, b, j);
            // A channel never lists itself, and one without a phase lists nothing. The limit of
            // 1e-9 separates rounding from a real effect of the 0.1 radian turn.
            for (int i = 0; i < channels; ++i)
                expected[b][i * channels + j] =
                    i != j && base[i] != BlankValue && std::fabs(moved[i] - base[i]) > 1e-9;
        }
    }
    ErrorMessage msg = "";
    // Fills in the phases of the record that is saved. Until here the synthesis has run on copies
    // only.
    ASSERT_EQ(mirvoFakeZircaDiffVis(&vis, &wave, msg), mirvoSUCCESS) << msg;
    ASSERT_EQ(mirvoSetOiFitsVersion(2, nullptr), mirvoSUCCESS);
    const std::string path = dir.file("refmap.fits");
    records.vis2.nbWlen = channels; // the save dates the file from it; its rows stay unread
    records.vis2.nbFrames = 0;
    ASSERT_EQ(mirvoSaveOiFile(path.c_str(), &records.array, &records.target, nullptr, &vis,
                              &records.vis2, nullptr, &wave, nullptr, msg),
              mirvoSUCCESS)
        << msg;
    Fits fits(path);
    // The primary header is 1, followed by OI_ARRAY, OI_TARGET and OI_WAVELENGTH. The next line
    // confirms the position, so a change in the order fails there.
    fits.move(5);
    ASSERT_EQ(fits.text("EXTNAME"), "OI_VIS");
    int column = 0;
    fits_get_colnum(fits.f, CASESEN, const_cast<char *>("VISREFMAP"), &column, &fits.status);
    const std::string tdim = fits.text(("TDIM" + std::to_string(column)).c_str());
    EXPECT_EQ(tdim, "(4,4)");
    for (int b = 0; b < nbBases; ++b) {
        SCOPED_TRACE(entries[b].name);
        std::vector<char> map(channels * channels);
        // FITS rows and elements count from 1, so entry b is row b + 1. Each logical arrives as a
        // char of 0 or 1, the form `expected` holds.
        fits_read_col(fits.f, TLOGICAL, column, b + 1, 1, channels * channels, nullptr, map.data(),
                      nullptr, &fits.status);
        ASSERT_EQ(fits.status, 0);
        EXPECT_EQ(map, expected[b]);
    }
    for (const std::string &problem : oifits2::check(path))
        ADD_FAILURE() << problem;
    mirvoReleaseVis(&vis);
    mirvoReleaseWavelength(&wave);
}

// ---------------------------------------------------------------- version 1

TEST(Oifits1Bytes, SameFileBeforeAndAfterAVersion2Save) {
    TempDir dir;
    const std::string adf = dir.file("array.txt");
    convtest::writeText(adf, fourStations);
    OiFitsHeader given{};
    setText(given.observer, "J. Doe");
    for (const std::string instrument : {"NONE", "AMBER"}) {
        SCOPED_TRACE(instrument);
        VersionGuard guard;
        Conversion run;
        run.instrument = instrument;
        const std::string before = dir.file("before.fits"), after = dir.file("after.fits");
        // Seeded for the two conversions that are compared. The version 2 save in between is free
        // to draw, since its content is not looked at here.
        mirvoSetRandomSeed(7);
        ASSERT_EQ(convert(run, adf, before, nullptr), mirvoSUCCESS);
        ASSERT_EQ(mirvoSetOiFitsVersion(2, &given), mirvoSUCCESS);
        ASSERT_EQ(convert(run, adf, dir.file("v2.fits"), nullptr), mirvoSUCCESS);
        // Returns to version 1 with the header values still set: they must not show up in a
        // version 1 file.
        ASSERT_EQ(mirvoSetOiFitsVersion(1, &given), mirvoSUCCESS);
        mirvoSetRandomSeed(7);
        ASSERT_EQ(convert(run, adf, after, nullptr), mirvoSUCCESS);
        EXPECT_TRUE(undated(before) == undated(after));
        FitsFile f(after);
        f.select("OI_VIS2");
        // Equal bytes alone would also pass if both files were version 2; the revision shows that
        // they are not.
        EXPECT_EQ(f.keyword("OI_REVN"), "1");
    }
}

// FNV-1a, 64 bits.
std::uint64_t digest(const std::string &bytes) {
    // The offset basis of the hash, which is also the digest of an empty string. The
    // multiplication below wraps modulo 2^64, as the algorithm requires, and this is well defined
    // for unsigned integers.
    std::uint64_t h = 14695981039346656037ull;
    // Reads the bytes as unsigned: a signed char above 0x7f would be sign-extended over all 64
    // bits and give another digest.
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// The digests of the version 1 files, their DATE blanked, as the writer
// made them before version 2 existed: a change of any byte of version 1
// output shows here.
TEST(Oifits1Bytes, SameBytesAsBeforeVersion2) {
    struct Case {
        int channels;
        bool triangles;
        std::uint64_t digest;
        std::size_t size;
    };
    // The sizes are whole FITS blocks of 2880 bytes: 17, 14, 14 and 11. A new size points to a
    // changed layout, an equal size with another digest to changed content. The digest is the same
    // for every slicing.
    const Case cases[] = {
        {3, true, 0xc4c66e5ede50079cull, 48960},
        {3, false, 0xd1736712a8af27f8ull, 40320},
        {1, true, 0x50df44fb37a5fb1bull, 40320},
        {1, false, 0x9b9b318d9e0b3caeull, 31680},
    };
    TempDir dir;
    const std::string adf = dir.file("array.txt");
    convtest::writeText(adf, fourStations);
    for (const Case &c : cases) {
        for (long rows : slicings) {
            SCOPED_TRACE(std::to_string(c.channels) + " channels, triangles " +
                         std::to_string(c.triangles) + ", slice rows " + std::to_string(rows));
            SliceRows slicing(rows);
            // Keeps the instrument at "NONE": without noise the bytes do not depend on the random
            // generator, so no seed is set.
            Conversion run;
            run.channels = c.channels;
            run.triangles = c.triangles;
            // All passes write to the same path, so the writer has to replace a file that already
            // exists.
            const std::string path = dir.file("v1.fits");
            ASSERT_EQ(convert(run, adf, path, nullptr), mirvoSUCCESS);
            const std::string bytes = undated(path);
            EXPECT_EQ(bytes.size(), c.size);
            EXPECT_EQ(digest(bytes), c.digest);
        }
    }
}

} // namespace
