/*
 * Builds input for conversion tests and reads the resulting FITS files back. UV rows are flattened
 * into one float array, with defaults for channels a test leaves out. The reader keeps a single
 * open CFITSIO handle, and its current HDU is shared state: a table has to be selected before its
 * rows, columns or keywords are read. Each reading method starts with a fresh status and turns a
 * CFITSIO failure into an exception, so one failed call does not block the next.
 */
#include "support/conversion_support.h"

#include <fitsio.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>

namespace convtest {

// Appends exactly rowLength() floats, which nbRows() and row() rely on: 2 channels give 7 + 3 * 2
// = 13. Growing the array may move it, so pointers from row() do not survive a call.
void UvTable::add(const UvRow &row) {
    const float lead[7] = {row.u, row.v, 0.0f, row.date, row.time, row.station1, row.station2};
    data.insert(data.end(), lead, lead + 7);
    for (int c = 0; c < nbWlen; ++c) {
        // A channel without a visibility gets 1 + 0i, and one without a weight gets 0.1. Entries
        // beyond nbWlen are ignored.
        const std::complex<float> v =
            c < static_cast<int>(row.vis.size()) ? row.vis[c] : std::complex<float>(1, 0);
        const float w = c < static_cast<int>(row.weight.size()) ? row.weight[c] : 0.1f;
        data.push_back(v.real());
        data.push_back(v.imag());
        data.push_back(w);
    }
}

void writeText(const std::string &path, const std::string &contents) {
    std::ofstream out(path, std::ios::binary);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    // Also catches a file that could not be opened, since writing to such a stream leaves it in a
    // failed state.
    if (!out) throw std::runtime_error("cannot write " + path);
}

namespace {

// The class keeps its handle as void *, so its header needs no fitsio.h; the type is restored
// here.
fitsfile *handle(void *p) {
    return static_cast<fitsfile *>(p);
}

void check(int status, const std::string &what) {
    if (status == 0) return;
    char text[FLEN_STATUS] = {};
    fits_get_errstatus(status, text);
    throw std::runtime_error(what + ": " + text);
}

} // namespace

FitsFile::FitsFile(const std::string &path) {
    int status = 0;
    fitsfile *f = nullptr;
    fits_open_file(&f, path.c_str(), READONLY, &status);
    check(status, "open " + path);
    // Stored only after the check, so fits_ never holds the result of a failed open.
    fits_ = f;
}

FitsFile::~FitsFile() {
    int status = 0;
    if (fits_ != nullptr) fits_close_file(handle(fits_), &status);
}

// Leaves the last HDU visited current, so a table must be selected again before its columns are
// read. An extension without EXTNAME throws.
std::vector<std::string> FitsFile::extensions() {
    int status = 0, count = 0;
    fits_get_num_hdus(handle(fits_), &count, &status);
    check(status, "count HDUs");
    std::vector<std::string> names;
    // HDU 1 is the primary and is skipped: a count of 3 gives two names. A failed move is caught
    // by the check after the key is read, as CFITSIO passes an earlier error through.
    for (int h = 2; h <= count; ++h) {
        fits_movabs_hdu(handle(fits_), h, nullptr, &status);
        char value[FLEN_VALUE] = {};
        fits_read_key(handle(fits_), TSTRING, "EXTNAME", value, nullptr, &status);
        check(status, "EXTNAME");
        names.emplace_back(value);
    }
    return names;
}

bool FitsFile::moveTo(const std::string &extname, bool required) {
    int status = 0;
    // Version 0 means that EXTVER is ignored, so the first binary table of that name is taken.
    // When there is none, the current HDU stays as it was.
    fits_movnam_hdu(handle(fits_), BINARY_TBL, const_cast<char *>(extname.c_str()), 0, &status);
    // Only the "no such HDU" status counts as absence; other failures throw even for an optional
    // table.
    if (status == BAD_HDU_NUM && !required) return false;
    check(status, "move to " + extname);
    return true;
}

void FitsFile::selectPrimary() {
    int status = 0;
    fits_movabs_hdu(handle(fits_), 1, nullptr, &status);
    check(status, "primary HDU");
}

long FitsFile::rows() {
    int status = 0;
    long n = 0;
    fits_get_num_rows(handle(fits_), &n, &status);
    check(status, "rows");
    return n;
}

int FitsFile::columnNumber(const std::string &column) {
    int status = 0, number = 0;
    fits_get_colnum(handle(fits_), CASESEN, const_cast<char *>(column.c_str()), &number, &status);
    check(status, "column " + column);
    return number;
}

// Elements per cell: 3 for "3D". For a text column such as "16A" it is the 16 characters, which is
// why strings() counts rows alone.
int FitsFile::repeat(const std::string &column) {
    int status = 0, type = 0;
    long repeat = 0, width = 0;
    fits_get_coltype(handle(fits_), columnNumber(column), &type, &repeat, &width, &status);
    check(status, "type of " + column);
    return static_cast<int>(repeat);
}

std::vector<double> FitsFile::doubles(const std::string &column, std::vector<char> *nulls) {
    const long n = rows() * repeat(column);
    std::vector<double> values(static_cast<std::size_t>(n));
    std::vector<char> flags(static_cast<std::size_t>(n));
    int status = 0, anyNull = 0;
    // One read runs on across the rows: 2 rows of "3D" give 6 values, with the second row from
    // index 3. An empty table skips the read, as it has no row 1.
    if (n > 0)
        fits_read_colnull(handle(fits_), TDOUBLE, columnNumber(column), 1, 1, n, values.data(),
                          flags.data(), &anyNull, &status);
    check(status, "read " + column);
    for (std::size_t i = 0; i < values.size(); ++i)
        if (flags[i]) values[i] = std::numeric_limits<double>::quiet_NaN();
    if (nulls != nullptr) *nulls = flags;
    return values;
}

std::vector<int> FitsFile::ints(const std::string &column) {
    const long n = rows() * repeat(column);
    std::vector<int> values(static_cast<std::size_t>(n));
    int status = 0, anyNull = 0, type = 0;
    long repeatCount = 0, width = 0;
    // The stored type decides the buffer: logical cells are read into chars and then widened,
    // others straight into ints.
    fits_get_coltype(handle(fits_), columnNumber(column), &type, &repeatCount, &width, &status);
    check(status, "type of " + column);
    if (type == TLOGICAL) {
        // Logical cells read as 0 (F) and 1 (T).
        std::vector<char> flags(static_cast<std::size_t>(n));
        if (n > 0)
            fits_read_col(handle(fits_), TLOGICAL, columnNumber(column), 1, 1, n, nullptr,
                          flags.data(), &anyNull, &status);
        check(status, "read " + column);
        for (std::size_t i = 0; i < flags.size(); ++i)
            values[i] = flags[i];
        return values;
    }
    // The null pointer passed for the null value turns CFITSIO's null check off, so null cells are
    // not reported.
    if (n > 0)
        fits_read_col(handle(fits_), TINT, columnNumber(column), 1, 1, n, nullptr, values.data(),
                      &anyNull, &status);
    check(status, "read " + column);
    return values;
}

std::vector<std::string> FitsFile::strings(const std::string &column) {
    const long n = rows();
    std::vector<std::string> values;
    int status = 0;
    for (long r = 1; r <= n; ++r) {
        char buffer[256] = {};
        char *cells[1] = {buffer};
        int anyNull = 0;
        fits_read_col(handle(fits_), TSTRING, columnNumber(column), r, 1, 1, nullptr, cells,
                      &anyNull, &status);
        check(status, "read " + column);
        values.emplace_back(buffer);
    }
    return values;
}

// Reads from the current HDU. Numbers come back as their header text, so an integer 2 gives "2".
std::string FitsFile::keyword(const std::string &key) {
    int status = 0;
    char value[FLEN_VALUE] = {};
    fits_read_key(handle(fits_), TSTRING, key.c_str(), value, nullptr, &status);
    check(status, "keyword " + key);
    return value;
}

} // namespace convtest
