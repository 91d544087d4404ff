// Test helpers for the OIFITS reader: OIFITS files of any layout built
// directly with CFITSIO, so that tests and benchmarks can shuffle tables,
// leave columns out or put wrong forms in.
#ifndef MIRVO_TESTS_READ_SUPPORT_H
#define MIRVO_TESTS_READ_SUPPORT_H

#include <fitsio.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace mirvo::testing {

// The three texts become a column's TTYPE, TFORM and TUNIT. The form is passed on unchecked, so a
// test can ask for a wrong one.
struct FitsColumn {
    std::string name, form, unit;
};

// A FITS file under construction; every CFITSIO fault throws.
class FitsBuilder {
  public:
    // Leaves the empty primary HDU current, so key() calls made before the first table() land in
    // the primary header.
    explicit FitsBuilder(const std::string &path) {
        ::unlink(path.c_str());
        // CFITSIO refuses to create a file that already exists, hence the unlink first. The
        // diskfile variant takes the path literally, so brackets in it are not read as filename
        // syntax.
        check(fits_create_diskfile(&file_, path.c_str(), &status_), "create");
        long axes[1] = {0};
        check(fits_create_img(file_, 8, 0, axes, &status_), "primary");
    }
    ~FitsBuilder() { close(); }
    FitsBuilder(const FitsBuilder &) = delete;
    FitsBuilder &operator=(const FitsBuilder &) = delete;

    // Works with a status of its own, since status_ may hold an earlier failure, and drops the
    // result, so the destructor does not throw from here. Setting file_ to null makes a second
    // call, or the destructor after an explicit close, do nothing.
    void close() {
        if (file_ != nullptr) {
            int status = 0;
            fits_close_file(file_, &status);
            file_ = nullptr;
        }
    }

    // Appends a binary table without rows and makes it the current HDU, to which later key and
    // cell calls go. Rows come into being as cells are written past the end of the table.
    void table(const std::string &extname, const std::vector<FitsColumn> &columns) {
        std::vector<char *> names, forms, units;
        for (const FitsColumn &c : columns) {
            // CFITSIO declares these as char * but only reads them. The pointers lead into
            // `columns`, which outlives the call.
            names.push_back(const_cast<char *>(c.name.c_str()));
            forms.push_back(const_cast<char *>(c.form.c_str()));
            units.push_back(const_cast<char *>(c.unit.c_str()));
        }
        check(fits_create_tbl(file_, BINARY_TBL, 0, static_cast<int>(columns.size()), names.data(),
                              forms.data(), units.data(), extname.c_str(), &status_),
              "table " + extname);
        // number() and has() search this copy, so it has to describe the table that cells are
        // written to.
        columns_ = columns;
    }
    // columns_ still describes the last table after this move, so only key() calls fit here until
    // table() is called again.
    void primary() { check(fits_movabs_hdu(file_, 1, nullptr, &status_), "primary"); }

    void key(const char *name, const std::string &value) {
        check(fits_update_key(file_, TSTRING, name, const_cast<char *>(value.c_str()), nullptr,
                              &status_),
              name);
    }
    void key(const char *name, int value) {
        check(fits_update_key(file_, TINT, name, &value, nullptr, &status_), name);
    }
    void key(const char *name, double value) {
        check(fits_update_key(file_, TDOUBLE, name, &value, nullptr, &status_), name);
    }

    // Cells by column name, row from 1; NaN doubles become nulls.
    void cell(const std::string &column, long row, std::vector<double> values) {
        // Writing starts at element 1 of the row, so three values fill a "3D" cell. CFITSIO
        // converts the doubles to the column's own form, such as "E".
        check(fits_write_colnull(file_, TDOUBLE, number(column), row, 1,
                                 static_cast<long>(values.size()), values.data(), &nullValue,
                                 &status_),
              column);
    }
    void cell(const std::string &column, long row, double value) {
        // The vector is spelled out because a bare {value} would match this double overload
        // better, and the method would call itself without end.
        cell(column, row, std::vector<double>{value});
    }
    void ints(const std::string &column, long row, std::vector<int> values) {
        check(fits_write_col(file_, TINT, number(column), row, 1, static_cast<long>(values.size()),
                             values.data(), &status_),
              column);
    }
    void text(const std::string &column, long row, const std::string &value) {
        char *cells[] = {const_cast<char *>(value.c_str())};
        check(fits_write_col(file_, TSTRING, number(column), row, 1, 1, cells, &status_), column);
    }
    // Takes one char per flag: zero is written as F and any other value as T.
    void flags(const std::string &column, long row, std::vector<char> values) {
        check(fits_write_col(file_, TLOGICAL, number(column), row, 1,
                             static_cast<long>(values.size()), values.data(), &status_),
              column);
    }
    bool has(const std::string &column) const {
        for (const FitsColumn &c : columns_)
            if (c.name == column) return true;
        return false;
    }

  private:
    // Gives the place in the last table's list plus one, since CFITSIO counts columns from 1. The
    // name must match exactly, and an unknown one throws before anything is written.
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
    // Shared by the writing calls. CFITSIO functions return at once when the status they are given
    // is an error, so after one failure the later writes throw as well.
    int status_ = 0;
    double nullValue = std::numeric_limits<double>::quiet_NaN();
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
    // The repeat count leads the form: n = 3 gives "3D" for the data and errors and "3L" for the
    // flags, one element per channel.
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
    const std::string d = std::to_string(n) + "D", l = std::to_string(n) + "L";
    return {{"TARGET_ID", "I", ""},  {"TIME", "D", "s"},     {"MJD", "D", "day"},
            {"INT_TIME", "D", "s"},  {"T3AMP", d, ""},       {"T3AMPERR", d, ""},
            {"T3PHI", d, "deg"},     {"T3PHIERR", d, "deg"}, {"U1COORD", "D", "m"},
            {"V1COORD", "D", "m"},   {"U2COORD", "D", "m"},  {"V2COORD", "D", "m"},
            {"STA_INDEX", "3I", ""}, {"FLAG", l, ""}};
}

} // namespace mirvo::testing

#endif
