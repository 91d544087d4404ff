// Test helpers for the OIFITS reader: OIFITS files of any layout built
// directly with CFITSIO, so that tests and benchmarks can shuffle tables,
// leave columns out or put wrong forms in.
#ifndef MIRVO_TESTS_READ_SUPPORT_H
#define MIRVO_TESTS_READ_SUPPORT_H

#include <fitsio.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace mirvo::testing {

// For use in lists of cell values: cell() writes it as a FITS null.
inline constexpr double nullValue = std::numeric_limits<double>::quiet_NaN();

// Name, form and unit are handed to CFITSIO as they stand, so a layout can be edited before
// table() to give a column another form.
struct FitsColumn {
    std::string name, form, unit;
};

// A FITS file under construction; every CFITSIO fault throws.
class FitsBuilder {
  public:
    // The file is created afresh, replacing one at the same path. The primary HDU has no data and
    // stays current until the first table().
    explicit FitsBuilder(const std::string &path) {
        ::unlink(path.c_str());
        check(fits_create_diskfile(&file_, path.c_str(), &status_), "create");
        long axes[1] = {0};
        check(fits_create_img(file_, 8, 0, axes, &status_), "primary");
    }
    // The file is completed when the builder is closed or goes out of scope, so it should be read
    // back only after that.
    ~FitsBuilder() { close(); }
    FitsBuilder(const FitsBuilder &) = delete;
    FitsBuilder &operator=(const FitsBuilder &) = delete;

    // Safe to call twice, because file_ is null after the first call. The local status keeps an
    // earlier write failure out of the close, whose own result is dropped.
    void close() {
        if (file_ != nullptr) {
            int status = 0;
            fits_close_file(file_, &status);
            file_ = nullptr;
        }
    }

    // Starts a table with no rows at the end of the file. It becomes the target of the key and
    // cell calls that follow, so a table must be filled before the next one is started.
    void table(const std::string &extname, const std::vector<FitsColumn> &columns) {
        std::vector<char *> names, forms, units;
        for (const FitsColumn &c : columns) {
            names.push_back(const_cast<char *>(c.name.c_str()));
            forms.push_back(const_cast<char *>(c.form.c_str()));
            units.push_back(const_cast<char *>(c.unit.c_str()));
        }
        check(fits_create_tbl(file_, BINARY_TBL, 0, static_cast<int>(columns.size()), names.data(),
                              forms.data(), units.data(), extname.c_str(), &status_),
              "table " + extname);
        // Column numbers are looked up in this copy, not in the file, so it is replaced with each
        // new table.
        columns_ = columns;
    }
    // Returns to the first header for further keys. Cells cannot be written there, although
    // columns_ still lists the last table.
    void primary() { check(fits_movabs_hdu(file_, 1, nullptr, &status_), "primary"); }

    void key(const char *name, const std::string &value) {
        check(fits_update_key(file_, TSTRING, name, const_cast<char *>(value.c_str()), nullptr,
                              &status_),
              name);
    }
    // The argument's type selects the overload: 2 is written as an integer and 2.0 as a
    // floating-point value. Writing a key again replaces its value.
    void key(const char *name, int value) {
        check(fits_update_key(file_, TINT, name, &value, nullptr, &status_), name);
    }
    void key(const char *name, double value) {
        check(fits_update_key(file_, TDOUBLE, name, &value, nullptr, &status_), name);
    }

    // Cells by column name, row from 1; NaN doubles become nulls.
    void cell(const std::string &column, long row, std::vector<double> values) {
        check(fits_write_colnull(file_, TDOUBLE, number(column), row, 1,
                                 static_cast<long>(values.size()), values.data(), &nullValue_,
                                 &status_),
              column);
    }
    void cell(const std::string &column, long row, double value) {
        // Naming the vector type selects the other overload; {value} alone would choose this one
        // again and recurse forever.
        cell(column, row, std::vector<double>{value});
    }
    // Takes a whole cell: {0, 3} fills a "2I" cell of the given row.
    void ints(const std::string &column, long row, std::vector<int> values) {
        check(fits_write_col(file_, TINT, number(column), row, 1, static_cast<long>(values.size()),
                             values.data(), &status_),
              column);
    }
    void text(const std::string &column, long row, const std::string &value) {
        char *cells[] = {const_cast<char *>(value.c_str())};
        check(fits_write_col(file_, TSTRING, number(column), row, 1, 1, cells, &status_), column);
    }
    void flags(const std::string &column, long row, std::vector<char> values) {
        check(fits_write_col(file_, TLOGICAL, number(column), row, 1,
                             static_cast<long>(values.size()), values.data(), &status_),
              column);
    }
    // Whole columns from row 1, every row's values one after the other.
    void column(const std::string &column, const std::vector<double> &values) {
        // CFITSIO carries on into the next row when a cell is full, so 6 values fill 2 rows of a
        // "3D" column, and missing rows are added. The const_cast is sound because the array is
        // only read.
        check(fits_write_col(file_, TDOUBLE, number(column), 1, 1, static_cast<long>(values.size()),
                             const_cast<double *>(values.data()), &status_),
              column);
    }
    void intColumn(const std::string &column, const std::vector<int> &values) {
        check(fits_write_col(file_, TINT, number(column), 1, 1, static_cast<long>(values.size()),
                             const_cast<int *>(values.data()), &status_),
              column);
    }
    void flagColumn(const std::string &column, const std::vector<char> &values) {
        check(fits_write_col(file_, TLOGICAL, number(column), 1, 1,
                             static_cast<long>(values.size()), const_cast<char *>(values.data()),
                             &status_),
              column);
    }
    // Looks at the table created last and compares names exactly, including case.
    bool has(const std::string &column) const {
        for (const FitsColumn &c : columns_)
            if (c.name == column) return true;
        return false;
    }

  private:
    // Returns a number from 1, as CFITSIO expects. When a name is listed twice, the first column
    // is taken.
    int number(const std::string &column) const {
        for (std::size_t k = 0; k < columns_.size(); ++k)
            if (columns_[k].name == column) return static_cast<int>(k) + 1;
        throw std::runtime_error("no column " + column);
    }
    void check(int status, const std::string &what) {
        if (status != 0) {
            char text[FLEN_STATUS] = {};
            fits_get_errstatus(status, text);
            throw std::runtime_error("FitsBuilder " + what + ": " + text);
        }
    }

    fitsfile *file_ = nullptr;
    // Kept between calls, so an error stays set and makes the later writes throw too.
    int status_ = 0;
    // A member that is not const, because CFITSIO takes the address of the null value as a plain
    // void *.
    double nullValue_ = std::numeric_limits<double>::quiet_NaN();
    std::vector<FitsColumn> columns_;
};

// The column layouts of the OIFITS tables, version 2 forms; `n` channels.
inline std::vector<FitsColumn> targetLayout() {
    return {{"TARGET_ID", "I", ""},      {"TARGET", "16A", ""},        {"RAEP0", "D", "deg"},
            {"DECEP0", "D", "deg"},      {"EQUINOX", "E", "yr"},       {"RA_ERR", "D", "deg"},
            {"DEC_ERR", "D", "deg"},     {"SYSVEL", "D", "m/s"},       {"VELTYP", "8A", ""},
            {"VELDEF", "8A", ""},        {"PMRA", "D", "deg/yr"},      {"PMDEC", "D", "deg/yr"},
            {"PMRA_ERR", "D", "deg/yr"}, {"PMDEC_ERR", "D", "deg/yr"}, {"PARALLAX", "E", "deg"},
            {"PARA_ERR", "E", "deg"},    {"SPECTYP", "16A", ""},       {"CATEGORY", "3A", ""}};
}
inline std::vector<FitsColumn> arrayLayout() {
    return {{"TEL_NAME", "16A", ""}, {"STA_NAME", "16A", ""}, {"STA_INDEX", "I", ""},
            {"DIAMETER", "E", "m"},  {"STAXYZ", "3D", "m"},   {"FOV", "D", "arcsec"},
            {"FOVTYPE", "6A", ""}};
}
inline std::vector<FitsColumn> wavelengthLayout() {
    return {{"EFF_WAVE", "E", "m"}, {"EFF_BAND", "E", "m"}};
}
inline std::vector<FitsColumn> vis2Layout(int n) {
    // With n = 2 the forms are "2D" and "2L". The channel count has to equal the row count of the
    // OI_WAVELENGTH table that the data refer to.
    const std::string d = std::to_string(n) + "D", l = std::to_string(n) + "L";
    return {{"TARGET_ID", "I", ""}, {"TIME", "D", "s"},   {"MJD", "D", "day"},
            {"INT_TIME", "D", "s"}, {"VIS2DATA", d, ""},  {"VIS2ERR", d, ""},
            {"UCOORD", "D", "m"},   {"VCOORD", "D", "m"}, {"STA_INDEX", "2I", ""},
            {"FLAG", l, ""}};
}
inline std::vector<FitsColumn> visLayout(int n) {
    const std::string d = std::to_string(n) + "D", l = std::to_string(n) + "L";
    return {{"TARGET_ID", "I", ""}, {"TIME", "D", "s"},      {"MJD", "D", "day"},
            {"INT_TIME", "D", "s"}, {"VISAMP", d, ""},       {"VISAMPERR", d, ""},
            {"VISPHI", d, "deg"},   {"VISPHIERR", d, "deg"}, {"RVIS", d, ""},
            {"RVISERR", d, ""},     {"IVIS", d, ""},         {"IVISERR", d, ""},
            {"UCOORD", "D", "m"},   {"VCOORD", "D", "m"},    {"STA_INDEX", "2I", ""},
            {"FLAG", l, ""}};
}
inline std::vector<FitsColumn> t3Layout(int n) {
    // A triple has three stations, hence "3I", but coordinates for two baselines only, as the
    // third follows from them.
    const std::string d = std::to_string(n) + "D", l = std::to_string(n) + "L";
    return {{"TARGET_ID", "I", ""},  {"TIME", "D", "s"},     {"MJD", "D", "day"},
            {"INT_TIME", "D", "s"},  {"T3AMP", d, ""},       {"T3AMPERR", d, ""},
            {"T3PHI", d, "deg"},     {"T3PHIERR", d, "deg"}, {"U1COORD", "D", "m"},
            {"V1COORD", "D", "m"},   {"U2COORD", "D", "m"},  {"V2COORD", "D", "m"},
            {"STA_INDEX", "3I", ""}, {"FLAG", l, ""}};
}

// What a hand-built file may get wrong; the defaults give a sound version 2
// file with its tables in an unusual order.
struct Layout {
    // When false, the array table comes directly after the primary HDU. Has no effect without
    // withArray.
    bool arrayLast = true;
    bool withArray = true;
    // Changes only the name in the first OI_VIS2, not the wavelength tables, so an unknown name
    // leaves the data without a matching OI_WAVELENGTH.
    std::string vis2Insname = "INS_B";
    // With a form other than "2D" the column exists but its cells are left unwritten.
    std::string vis2DataForm = "2D";
    bool dropVis2Data = false;
    int badStaIndex = 0; // when non-zero, row 2 of OI_VIS2 uses it
    // Gives the third station index 3 instead of 7, so the data rows that refer to 7 then have no
    // station.
    bool duplicateStation = false;
    // Names the two-channel wavelength table INS_A as well, which leaves no table called INS_B.
    bool secondWavelengthSameName = false;
    // Gives both target rows the id 1, so the data rows that refer to target 5 then have no
    // target.
    bool duplicateTarget = false;
    // Applies to the first OI_VIS2 only; with a form other than "2L" its flags are left unwritten.
    std::string flagForm = "2L";
    bool secondInstrument = false; // INS_C: an OI_WAVELENGTH and an OI_VIS2 at the end
};

// HDUs: primary, OI_VIS2 (INS_B, 2 channels), OI_T3 (INS_A), OI_TARGET,
// OI_WAVELENGTH INS_A (3 channels), OI_VIS (INS_A), OI_WAVELENGTH INS_B,
// OI_ARRAY (STA_INDEX 0, 3 and 7) last.
inline void writeVersion2(const std::string &path, const Layout &layout = {}) {
    // The builder's destructor closes the file, so it is complete once this function returns.
    FitsBuilder b(path);
    // Keys go to the current HDU, so these have to come before the first table.
    b.key("CONTENT", std::string("OIFITS2"));
    b.key("DATE-OBS", std::string("2021-04-01T03:00:00"));
    // Must be called right after table(), as it writes to the header of the table just created.
    const auto dataKeys = [&](const std::string &insname) {
        b.key("OI_REVN", 2);
        b.key("DATE-OBS", std::string("2021-04-01"));
        b.key("ARRNAME", std::string("ARR"));
        b.key("INSNAME", insname);
    };
    const auto array = [&] {
        b.table("OI_ARRAY", arrayLayout());
        b.key("OI_REVN", 2);
        b.key("ARRNAME", std::string("ARR"));
        b.key("FRAME", std::string("GEOCENTRIC"));
        b.key("ARRAYX", 0.0);
        b.key("ARRAYY", 0.0);
        b.key("ARRAYZ", 0.0);
        // The indices have gaps and differ from the row numbers, so a reader that takes STA_INDEX
        // for a row position finds the wrong station.
        const int index[] = {0, 3, layout.duplicateStation ? 3 : 7};
        const char *names[] = {"A0", "B3", "C7"};
        for (int r = 1; r <= 3; ++r) {
            b.text("TEL_NAME", r, std::string("AT") + char('0' + r));
            b.text("STA_NAME", r, names[r - 1]);
            b.ints("STA_INDEX", r, {index[r - 1]});
            b.cell("DIAMETER", r, 1.8);
            b.cell("STAXYZ", r, {10.0 * r, -5.0 * r, 0.5});
            b.cell("FOV", r, 1.5);
            b.text("FOVTYPE", r, "FWHM");
        }
    };
    // Writes one row per wavelength: three values make an instrument with three channels.
    const auto wavelength = [&](const std::string &insname, std::vector<double> waves) {
        b.table("OI_WAVELENGTH", wavelengthLayout());
        b.key("OI_REVN", 2);
        b.key("INSNAME", insname);
        for (std::size_t k = 0; k < waves.size(); ++k) {
            b.cell("EFF_WAVE", long(k) + 1, waves[k]);
            b.cell("EFF_BAND", long(k) + 1, 1e-7);
        }
    };
    if (!layout.arrayLast && layout.withArray) array();

    std::vector<FitsColumn> vis2 = vis2Layout(2);
    // The step is taken inside the loop because erase() already returns the next element. Dropping
    // VIS2DATA shifts the later columns, which does no harm, as cells are addressed by name.
    for (auto it = vis2.begin(); it != vis2.end();) {
        if (it->name == "VIS2DATA") it->form = layout.vis2DataForm;
        if (it->name == "FLAG") it->form = layout.flagForm;
        it = layout.dropVis2Data && it->name == "VIS2DATA" ? vis2.erase(it) : it + 1;
    }
    b.table("OI_VIS2", vis2);
    dataKeys(layout.vis2Insname);
    // Row 1 uses stations 0 and 3, row 2 stations 3 and 7. A badStaIndex of 0 means "unset" and
    // keeps the 7.
    const int stations[2][2] = {{0, 3}, {3, layout.badStaIndex ? layout.badStaIndex : 7}};
    for (int r = 1; r <= 2; ++r) {
        b.ints("TARGET_ID", r, {r == 1 ? 1 : 5});
        b.cell("TIME", r, 0.0); // version 2 files may hold no TIME
        // MJD 59305 is 2021-04-01 and 0.125 day is 03:00, the time in the primary header. Each row
        // adds one second, so the two times differ.
        b.cell("MJD", r, 59305.125 + r / 86400.0);
        b.cell("INT_TIME", r, 30.0);
        // A dropped column would make cell() throw, and two doubles are known to fit only the
        // default form. Row 1 gets {0.5, 0.25}, row 2 {1.0, null}.
        if (!layout.dropVis2Data && layout.vis2DataForm == "2D")
            b.cell("VIS2DATA", r, {0.5 * r, r == 2 ? nullValue : 0.25});
        b.cell("VIS2ERR", r, {0.01, 0.02});
        b.cell("UCOORD", r, 12.5 * r);
        b.cell("VCOORD", r, -7.5 * r);
        b.ints("STA_INDEX", r, {stations[r - 1][0], stations[r - 1][1]});
        // Row 2 flags its first channel while the null is in its second, so flags and nulls have
        // to be read independently.
        if (layout.flagForm == "2L") b.flags("FLAG", r, {char(r == 2), 0});
    }

    // Comes before the target, wavelength and, by default, array tables it refers to, so a reader
    // cannot resolve the references in one pass through the file.
    b.table("OI_T3", t3Layout(3));
    dataKeys("INS_A");
    b.ints("TARGET_ID", 1, {1});
    b.cell("TIME", 1, 0.0);
    b.cell("MJD", 1, 59305.5);
    b.cell("INT_TIME", 1, 30.0);
    b.cell("T3AMP", 1, {0.9, 0.8, 0.7});
    b.cell("T3AMPERR", 1, {0.01, 0.01, 0.01});
    // The null phase is in channel 3, which is also the flagged one; its amplitude is an ordinary
    // 0.7.
    b.cell("T3PHI", 1, {1.0, -2.0, nullValue});
    b.cell("T3PHIERR", 1, {0.5, 0.5, 0.5});
    b.cell("U1COORD", 1, 1.0);
    b.cell("V1COORD", 1, 2.0);
    b.cell("U2COORD", 1, 3.0);
    b.cell("V2COORD", 1, 4.0);
    // The stations are not in ascending order, so a reader that sorts them shows up.
    b.ints("STA_INDEX", 1, {7, 0, 3});
    b.flags("FLAG", 1, {0, 0, 1});

    b.table("OI_TARGET", targetLayout());
    b.key("OI_REVN", 2);
    // Ids 1 and 5 are not the row numbers, so targets have to be found by id.
    const int ids[] = {1, layout.duplicateTarget ? 1 : 5};
    for (int r = 1; r <= 2; ++r) {
        b.ints("TARGET_ID", r, {ids[r - 1]});
        b.text("TARGET", r, r == 1 ? "alpha Cen" : "beta Cen");
        b.cell("RAEP0", r, 219.9 + r);
        b.cell("DECEP0", r, -60.8);
        b.cell("EQUINOX", r, 2000.0);
        for (const char *c : {"RA_ERR", "DEC_ERR", "SYSVEL", "PMRA", "PMDEC", "PMRA_ERR",
                              "PMDEC_ERR", "PARALLAX", "PARA_ERR"})
            b.cell(c, r, 0.0);
        b.text("VELTYP", r, "LSR");
        b.text("VELDEF", r, "OPTICAL");
        b.text("SPECTYP", r, "G2V");
        b.text("CATEGORY", r, "SCI");
    }

    // Three channels, to match the "3D" cells of OI_T3 and OI_VIS, which both name INS_A.
    wavelength("INS_A", {2.0e-6, 2.1e-6, 2.2e-6});

    b.table("OI_VIS", visLayout(3));
    dataKeys("INS_A");
    b.key("AMPTYP", std::string("correlated flux"));
    b.key("PHITYP", std::string("differential"));
    b.ints("TARGET_ID", 1, {5});
    b.cell("TIME", 1, 0.0);
    b.cell("MJD", 1, 59305.25);
    b.cell("INT_TIME", 1, 10.0);
    for (const char *c : {"VISAMP", "VISAMPERR", "VISPHI", "VISPHIERR", "RVISERR", "IVISERR"})
        b.cell(c, 1, {0.1, 0.2, 0.3});
    b.cell("RVIS", 1, {0.5, 0.6, 0.7});
    // Holds a negative value, a null and a zero, so a test can tell a null from a true zero.
    b.cell("IVIS", 1, {-0.5, nullValue, 0.0});
    b.cell("UCOORD", 1, 3.0);
    b.cell("VCOORD", 1, 4.0);
    b.ints("STA_INDEX", 1, {7, 3});
    b.flags("FLAG", 1, {1, 1, 0});

    // Two channels, to match the first OI_VIS2.
    wavelength(layout.secondWavelengthSameName ? "INS_A" : "INS_B", {1.6e-6, 1.7e-6});
    if (layout.arrayLast && layout.withArray) array();
    // Appended after everything else, so the numbers of the earlier HDUs stay the same. The
    // default file has 8 HDUs, this one 10.
    if (layout.secondInstrument) {
        wavelength("INS_C", {1.6e-6, 1.7e-6});
        // Uses the plain layout, so the changes to the first OI_VIS2 do not reach this one.
        b.table("OI_VIS2", vis2Layout(2));
        dataKeys("INS_C");
        b.ints("TARGET_ID", 1, {1});
        b.cell("TIME", 1, 0.0);
        b.cell("MJD", 1, 59305.75);
        b.cell("INT_TIME", 1, 30.0);
        b.cell("VIS2DATA", 1, {0.5, 0.5});
        b.cell("VIS2ERR", 1, {0.01, 0.02});
        b.cell("UCOORD", 1, 1.0);
        b.cell("VCOORD", 1, 1.0);
        b.ints("STA_INDEX", 1, {0, 3});
        b.flags("FLAG", 1, {0, 0});
    }
}

} // namespace mirvo::testing

#endif
