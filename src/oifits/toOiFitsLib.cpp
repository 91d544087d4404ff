// The OIFITS writer: mirvoSaveOiFile and the table writers behind it.
//
// Every table is a list of columns (name, form, unit, the label its failures
// report, and how its cells are filled from the records). One loop creates
// the table, writes its keywords and then its rows in batches. The data
// tables hold only numbers and logicals: their batches are encoded as whole
// rows, exactly as CFITSIO would store the cells, and handed to CFITSIO as
// bytes, so a large table costs little more than writing its bytes. Tables
// with text columns go through CFITSIO's column writes, one call per column
// and batch. The bytes in the file do not depend on the path taken; the
// tests compare them with a cell-by-cell writer.

#include "mirvo/writer.h"

#include <fitsio.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <variant>
#include <vector>

namespace mirvo {
namespace {

constexpr double radiansToDegrees = 57.29577951308232;
constexpr double nanometresToMetres = 1e-9;
// Null value of the double columns; its single-precision twin holds -1e10
// exactly and serves the float columns.
constexpr double nullDouble = BlankValue;
constexpr float nullFloat = static_cast<float>(BlankValue);

constexpr char revisionComment[] = "Revision number of the table definition";
constexpr char dateObsComment[] = "UTC start date of observations";
constexpr char unknownName[] = "UNKNOWN";
constexpr char noUnit[] = "";

// ---------------------------------------------------------------- messages

// The one place that forms "<function>(): <label> - <status text>": printed
// with a line end, stored without. A later report replaces the stored line.
void reportStep(char *errMsg, const char *function, const char *label, int status) {
    char statusText[FLEN_STATUS] = {};
    fits_get_errstatus(status, statusText);
    std::fprintf(stderr, "%s(): %s - %s\n", function, label, statusText);
    if (errMsg != nullptr)
        std::snprintf(errMsg, sizeof(ErrorMessage), "%s(): %s - %s", function, label, statusText);
}

// The only failure that is stored without being printed.
void reportCannotOverwrite(char *errMsg, const char *path) {
    if (errMsg != nullptr)
        std::snprintf(errMsg, sizeof(ErrorMessage), "%s(): could not overwrite file %s",
                      "mirvoSaveOiFile", path);
}

// A text field, read up to its NUL or to the end of its array, whichever
// comes first: full-width fields carry no terminator.
template <std::size_t N> std::string boundedText(const char (&field)[N], std::size_t limit = N) {
    return std::string(field, strnlen(field, std::min(N, limit)));
}

template <class Record> bool isAllocated(const Record *record) {
    return record->thisPtr == record;
}

LONGLONG entryCount(int nbFrames, int nbBases) {
    if (nbFrames < 1 || nbBases < 1) return 0;
    return static_cast<LONGLONG>(nbFrames) * nbBases;
}

// ---------------------------------------------------------------- FITS handle

// Closes the file on every early return; the save closes it explicitly where
// the close's own status matters.
class FitsFile {
  public:
    FitsFile() = default;
    FitsFile(const FitsFile &) = delete;
    FitsFile &operator=(const FitsFile &) = delete;
    ~FitsFile() {
        int status = 0;
        close(status);
    }
    fitsfile **address() { return &file_; }
    fitsfile *get() const { return file_; }
    // CFITSIO gives the handle back even when the close fails, so a handle
    // is closed at most once.
    void close(int &status) {
        if (file_ == nullptr) return;
        fits_close_file(file_, &status);
        file_ = nullptr;
    }

  private:
    fitsfile *file_ = nullptr;
};

// ---------------------------------------------------------------- output path

// The file is built as <dir>/.mirvo-XXXXXX/oifits.tmp, a private directory
// beside the target, and renamed over the target after a clean close. The
// private directory keeps other processes from racing for the temporary
// name, and lets CFITSIO create the file itself (it refuses to open an
// existing empty file). CFITSIO gets a name it reads literally: the disk
// file entry skips the extended file-name syntax, and a "./" in front of a
// relative name stops it from dropping leading blanks.
class OutputFile {
  public:
    enum class Preparation { ready, cannotOverwrite, cannotCreate };

    OutputFile() = default;
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    ~OutputFile() {
        if (!tempFile_.empty()) ::unlink(tempFile_.c_str());
        if (!tempDir_.empty()) ::rmdir(tempDir_.c_str());
    }

    Preparation prepare(const char *path) {
        target_ = path;
        struct stat status;
        const bool exists = ::lstat(path, &status) == 0;
        // A directory cannot be replaced by a file, and a device, a FIFO or
        // a socket must not be: the rename would put a plain file in the
        // place of /dev/null or /dev/full. A symbolic link is replaced, its
        // target left alone.
        if (exists && !S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode))
            return Preparation::cannotOverwrite;
        const std::size_t slash = target_.rfind('/');
        const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
        if (base.empty()) return Preparation::cannotCreate;
        std::string dir = slash == std::string::npos ? std::string(".")
                          : slash == 0               ? std::string("/")
                                                     : target_.substr(0, slash);
        if (dir.front() != '/' && dir.compare(0, 2, "./") != 0 && dir != ".") dir = "./" + dir;
        std::string pattern = dir + (dir.back() == '/' ? "" : "/") + ".mirvo-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            return exists ? Preparation::cannotOverwrite : Preparation::cannotCreate;
        tempDir_ = pattern;
        fitsName_ = tempDir_ + "/oifits.tmp";
        return Preparation::ready;
    }

    // Name to hand to fits_create_diskfile; once CFITSIO has been asked to
    // create it, the file is removed again unless committed.
    const char *fitsName() {
        tempFile_ = fitsName_;
        return fitsName_.c_str();
    }

    bool commit() {
        if (::rename(tempFile_.c_str(), target_.c_str()) != 0) return false;
        tempFile_.clear();
        return true;
    }

  private:
    std::string target_;
    std::string tempDir_;
    std::string fitsName_;
    std::string tempFile_;
};

// ---------------------------------------------------------------- keywords

struct Keyword {
    const char *name; // also the label of its failure
    std::variant<int, double, std::string> value;
    const char *comment;
    const char *unit; // null: no key unit
};

bool writeKeywords(fitsfile *file, const std::vector<Keyword> &keywords, const char *function,
                   char *errMsg) {
    for (const Keyword &keyword : keywords) {
        int status = 0;
        std::visit(
            [&](const auto &value) {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, int>) {
                    int v = value;
                    fits_write_key(file, TINT, keyword.name, &v, keyword.comment, &status);
                } else if constexpr (std::is_same_v<T, double>) {
                    double v = value;
                    fits_write_key(file, TDOUBLE, keyword.name, &v, keyword.comment, &status);
                } else {
                    fits_write_key(file, TSTRING, keyword.name, const_cast<char *>(value.c_str()),
                                   keyword.comment, &status);
                }
            },
            keyword.value);
        if (keyword.unit != nullptr) fits_write_key_unit(file, keyword.name, keyword.unit, &status);
        if (status != 0) {
            reportStep(errMsg, function, keyword.name, status);
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------- columns

// Working buffers shared by the columns of one table.
struct Scratch {
    std::vector<int> ints;
    std::vector<float> floats;
    std::vector<double> doubles;
    std::vector<char> bytes;
    std::vector<char *> texts;
};

// The cells of one column for the rows first+1 .. first+count. They are
// either handed to CFITSIO as a column (image null) or encoded in place into
// `image`, `count` rows of the table's row layout, which the table then
// writes in one piece.
struct Batch {
    fitsfile *file;
    int column;      // 1-based
    LONGLONG first;  // index of the entry of the first row
    LONGLONG count;  // rows
    LONGLONG nbWlen; // elements of a per-channel cell
    Scratch &scratch;
    int status;

    unsigned char *image = nullptr;
    std::size_t rowLength = 0;
    std::size_t offset = 0; // of the column within a row
    char type = 0;          // TFORM letter of the column
    bool encoded = true;    // false: a cell cannot be encoded, use CFITSIO

    LONGLONG row() const { return first + 1; }
};

template <class Source> struct Column {
    const char *name;
    const char *form; // a leading "?" stands for the number of channels
    const char *unit;
    const char *label;
    void (*write)(Batch &, const Source &);
};

template <class T> constexpr int fitsType();
template <> constexpr int fitsType<int>() {
    return TINT;
}
template <> constexpr int fitsType<float>() {
    return TFLOAT;
}
template <> constexpr int fitsType<double>() {
    return TDOUBLE;
}

template <class T> std::vector<T> &buffer(Scratch &scratch);
template <> std::vector<int> &buffer<int>(Scratch &scratch) {
    return scratch.ints;
}
template <> std::vector<float> &buffer<float>(Scratch &scratch) {
    return scratch.floats;
}
template <> std::vector<double> &buffer<double>(Scratch &scratch) {
    return scratch.doubles;
}

// ---------------------------------------------------------------- encoding

// Bytes per element of the binary-table types the data tables use; 0 for
// the others (texts), whose tables are always written through CFITSIO.
std::size_t elementSize(char type) {
    switch (type) {
    case 'L':
        return 1;
    case 'I':
        return 2;
    case 'E':
        return 4;
    case 'D':
        return 8;
    default:
        return 0;
    }
}

// Fixed sizes let the compiler turn this into one byte swap and store.
template <std::size_t Size> void putBigEndian(unsigned char *cell, std::uint64_t bits) {
    for (std::size_t i = 0; i < Size; ++i)
        cell[i] = static_cast<unsigned char>(bits >> (8 * (Size - 1 - i)));
}

// Encodes a value as CFITSIO stores it: IEEE big-endian for D and E
// (NaNs keep their bits), a 16-bit integer for I. False when the value does
// not fit, so that CFITSIO reports it.
template <class T> bool encodeValue(unsigned char *cell, char type, T value) {
    switch (type) {
    case 'I':
        if constexpr (std::is_integral_v<T>) {
            if (value < -32768 || value > 32767) return false;
            putBigEndian<2>(cell, static_cast<std::uint16_t>(static_cast<std::int16_t>(value)));
            return true;
        }
        return false;
    case 'E': {
        if constexpr (!std::is_same_v<T, float>) return false;
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        putBigEndian<4>(cell, bits);
        return true;
    }
    case 'D': {
        const double widened = static_cast<double>(value);
        std::uint64_t bits;
        std::memcpy(&bits, &widened, sizeof bits);
        putBigEndian<8>(cell, bits);
        return true;
    }
    default:
        return false;
    }
}

// The FITS null of a floating-point cell as CFITSIO writes it: all bits set.
void encodeNull(unsigned char *cell, char type) {
    std::memset(cell, 0xff, elementSize(type));
}

unsigned char *cellOf(const Batch &b, LONGLONG k, LONGLONG element = 0) {
    return b.image + static_cast<std::size_t>(k) * b.rowLength + b.offset +
           static_cast<std::size_t>(element) * elementSize(b.type);
}

template <class T> bool encodeNullable(unsigned char *cell, char type, T value, T null) {
    if (value == null) {
        encodeNull(cell, type);
        return true;
    }
    return encodeValue(cell, type, value);
}

// ---------------------------------------------------------------- cell kinds

// One value per row, gathered from the rows' sources.
template <class T, class Get> void writeValues(Batch &b, Get value) {
    if (b.image != nullptr) {
        for (LONGLONG k = 0; k < b.count && b.encoded; ++k)
            b.encoded = encodeValue(cellOf(b, k), b.type, value(b.first + k));
        return;
    }
    std::vector<T> &values = buffer<T>(b.scratch);
    values.resize(static_cast<std::size_t>(b.count));
    for (LONGLONG k = 0; k < b.count; ++k)
        values[k] = value(b.first + k);
    fits_write_col(b.file, fitsType<T>(), b.column, b.row(), 1, b.count, values.data(), &b.status);
}

// Like writeValues, with BlankValue as the null value.
template <class T, class Get> void writeNullableValues(Batch &b, Get value) {
    T null = std::is_same_v<T, float> ? nullFloat : nullDouble;
    if (b.image != nullptr) {
        for (LONGLONG k = 0; k < b.count && b.encoded; ++k)
            b.encoded = encodeNullable<T>(cellOf(b, k), b.type, value(b.first + k), null);
        return;
    }
    std::vector<T> &values = buffer<T>(b.scratch);
    values.resize(static_cast<std::size_t>(b.count));
    for (LONGLONG k = 0; k < b.count; ++k)
        values[k] = value(b.first + k);
    fits_write_colnull(b.file, fitsType<T>(), b.column, b.row(), 1, b.count, values.data(), &null,
                       &b.status);
}

// A fixed-size array per row (STAXYZ, STA_INDEX).
template <class T, std::size_t N, class Entry>
void writeFixedArrays(Batch &b, const Entry *table, T (Entry::*field)[N]) {
    if (b.image != nullptr) {
        for (LONGLONG k = 0; k < b.count && b.encoded; ++k)
            for (std::size_t j = 0; j < N && b.encoded; ++j)
                b.encoded = encodeValue(cellOf(b, k, j), b.type, (table[b.first + k].*field)[j]);
        return;
    }
    std::vector<T> &values = buffer<T>(b.scratch);
    values.resize(static_cast<std::size_t>(b.count) * N);
    for (LONGLONG k = 0; k < b.count; ++k)
        std::copy_n(table[b.first + k].*field, N, values.begin() + k * N);
    fits_write_col(b.file, fitsType<T>(), b.column, b.row(), 1, b.count * N, values.data(),
                   &b.status);
}

// Text cells, each read no further than its field. Only through CFITSIO.
template <class Get> void writeTexts(Batch &b, std::size_t width, Get text) {
    if (b.image != nullptr) {
        b.encoded = false;
        return;
    }
    b.scratch.bytes.assign(static_cast<std::size_t>(b.count) * (width + 1), '\0');
    b.scratch.texts.resize(static_cast<std::size_t>(b.count));
    for (LONGLONG k = 0; k < b.count; ++k) {
        char *cell = b.scratch.bytes.data() + k * (width + 1);
        const char *source = text(b.first + k);
        std::memcpy(cell, source, strnlen(source, width));
        b.scratch.texts[k] = cell;
    }
    fits_write_col(b.file, TSTRING, b.column, b.row(), 1, b.count, b.scratch.texts.data(),
                   &b.status);
}

// Per-channel doubles transformed element by element, null BlankValue.
template <class Entry, class Transform>
void writeConvertedChannels(Batch &b, const Entry *table, double *Entry::*field,
                            Transform transform) {
    if (b.nbWlen < 1) return;
    if (b.image != nullptr) {
        for (LONGLONG k = 0; k < b.count; ++k) {
            const double *source = table[b.first + k].*field;
            for (LONGLONG c = 0; c < b.nbWlen; ++c)
                encodeNullable(cellOf(b, k, c), b.type, transform(source[c]), nullDouble);
        }
        return;
    }
    std::vector<double> &values = b.scratch.doubles;
    values.resize(static_cast<std::size_t>(b.count * b.nbWlen));
    for (LONGLONG k = 0; k < b.count; ++k) {
        const double *source = table[b.first + k].*field;
        double *target = values.data() + k * b.nbWlen;
        for (LONGLONG c = 0; c < b.nbWlen; ++c)
            target[c] = transform(source[c]);
    }
    double null = nullDouble;
    fits_write_colnull(b.file, TDOUBLE, b.column, b.row(), 1, b.count * b.nbWlen, values.data(),
                       &null, &b.status);
}

double unchanged(double value) {
    return value;
}

// Per-channel doubles straight from the record, null BlankValue. Through
// CFITSIO, rows whose windows follow each other in memory go out in one call.
template <class Entry> void writeChannels(Batch &b, const Entry *table, double *Entry::*field) {
    if (b.nbWlen < 1) return;
    if (b.image != nullptr) {
        writeConvertedChannels(b, table, field, unchanged);
        return;
    }
    LONGLONG k = 0;
    while (k < b.count && b.status == 0) {
        double *start = table[b.first + k].*field;
        LONGLONG run = 1;
        while (k + run < b.count && table[b.first + k + run].*field == start + run * b.nbWlen)
            ++run;
        double null = nullDouble;
        fits_write_colnull(b.file, TDOUBLE, b.column, b.row() + k, 1, run * b.nbWlen, start, &null,
                           &b.status);
        k += run;
    }
}

// Radians to degrees; a blank stays blank (and so null), a NaN stays NaN.
double degrees(double radians) {
    return radians == BlankValue ? BlankValue : radians * radiansToDegrees;
}

// Amplitude columns whose values are never measured: the record's channels
// are blanked first, then written, so every cell is null.
template <class Entry> void writeBlankedChannels(Batch &b, Entry *table, double *Entry::*field) {
    if (b.nbWlen < 1) return;
    for (LONGLONG k = 0; k < b.count; ++k)
        std::fill_n(table[b.first + k].*field, b.nbWlen, BlankValue);
    if (b.image != nullptr) {
        for (LONGLONG k = 0; k < b.count; ++k)
            std::memset(cellOf(b, k), 0xff, static_cast<std::size_t>(b.nbWlen) * sizeof(double));
        return;
    }
    writeChannels(b, table, field);
}

// Flags as logicals: only the low-order byte of each flag counts, so 256 is
// written as false.
template <class Entry> void writeFlags(Batch &b, const Entry *table, int *Entry::*field) {
    if (b.nbWlen < 1) return;
    if (b.image != nullptr) {
        for (LONGLONG k = 0; k < b.count; ++k) {
            const int *flags = table[b.first + k].*field;
            unsigned char *cell = cellOf(b, k);
            for (LONGLONG c = 0; c < b.nbWlen; ++c)
                cell[c] = (flags[c] & 0xff) != 0 ? 'T' : 'F';
        }
        return;
    }
    std::vector<char> &bytes = b.scratch.bytes;
    bytes.resize(static_cast<std::size_t>(b.count * b.nbWlen));
    for (LONGLONG k = 0; k < b.count; ++k) {
        const int *flags = table[b.first + k].*field;
        char *target = bytes.data() + k * b.nbWlen;
        for (LONGLONG c = 0; c < b.nbWlen; ++c)
            target[c] = static_cast<char>(static_cast<unsigned char>(flags[c] & 0xff));
    }
    fits_write_col(b.file, TLOGICAL, b.column, b.row(), 1, b.count * b.nbWlen, bytes.data(),
                   &b.status);
}

// ---------------------------------------------------------------- tables

template <class Source> struct TableLayout {
    const char *function; // name in messages
    const char *extname;
    const char *createLabel;
    LONGLONG declaredRows;
    const Column<Source> *columns;
    int nbColumns;
};

template <class Source, std::size_t N>
constexpr TableLayout<Source> layout(const char *function, const char *extname,
                                     const char *createLabel, LONGLONG declaredRows,
                                     const Column<Source> (&columns)[N]) {
    return {function, extname, createLabel, declaredRows, columns, static_cast<int>(N)};
}

// Writes rows [first, first + count) through CFITSIO, one call per column
// and kind of cell; on failure returns the failing column's index with its
// status in `status`, otherwise -1.
template <class Source>
int writeColumns(fitsfile *file, const TableLayout<Source> &table, const Source &source,
                 LONGLONG first, LONGLONG count, LONGLONG nbWlen, Scratch &scratch, int &status) {
    for (int c = 0; c < table.nbColumns; ++c) {
        Batch batch{file, c + 1, first, count, nbWlen, scratch, 0};
        table.columns[c].write(batch, source);
        if (batch.status != 0) {
            status = batch.status;
            return c;
        }
    }
    return -1;
}

// Like writeColumns, but a value that does not fit its column (a station
// number beyond 16 bits) is reported at the first such cell in row order,
// as a cell-by-cell writer would: the batch is written again row by row.
// Writing the same cells twice leaves the same bytes.
template <class Source>
int writeColumnsInCellOrder(fitsfile *file, const TableLayout<Source> &table, const Source &source,
                            LONGLONG first, LONGLONG count, LONGLONG nbWlen, Scratch &scratch,
                            int &status) {
    int failed = writeColumns(file, table, source, first, count, nbWlen, scratch, status);
    if (failed >= 0 && status == NUM_OVERFLOW) {
        status = 0;
        failed = -1;
        for (LONGLONG row = first; row < first + count && failed < 0; ++row)
            failed = writeColumns(file, table, source, row, 1, nbWlen, scratch, status);
    }
    return failed;
}

// Encodes rows [first, first + count) into `image`; false when some cell
// must go through CFITSIO instead.
template <class Source>
bool encodeRows(const TableLayout<Source> &table, const Source &source, LONGLONG first,
                LONGLONG count, LONGLONG nbWlen, const std::vector<std::size_t> &offsets,
                const std::string &types, std::size_t rowLength, Scratch &scratch,
                std::vector<unsigned char> &image) {
    // Cells a table leaves unwritten stay zero, as in a table CFITSIO
    // extends.
    image.assign(static_cast<std::size_t>(count) * rowLength, 0);
    for (int c = 0; c < table.nbColumns; ++c) {
        Batch batch{nullptr, c + 1, first, count, nbWlen, scratch, 0};
        batch.image = image.data();
        batch.rowLength = rowLength;
        batch.offset = offsets[c];
        batch.type = types[c];
        table.columns[c].write(batch, source);
        if (!batch.encoded) return false;
    }
    return true;
}

// Row images of this size go out in one write, which CFITSIO passes
// straight to the file; small enough to stay in cache while the kernel
// copies them.
constexpr std::size_t imageBytes = std::size_t{512} << 10;

// Creates the table, writes its keywords and `nbRows` rows. Each failure is
// reported with the table's function name and the step's label.
//
// Tables of numbers and logicals are written as whole rows: the cells are
// encoded as CFITSIO would store them and CFITSIO writes the rows as bytes.
// Tables with text columns, and any batch of rows holding a value that does
// not fit its column, are written through CFITSIO column by column. Either
// way the file holds the same bytes.
template <class Source>
CompletionStatus writeTable(fitsfile *file, const TableLayout<Source> &table,
                            const std::vector<Keyword> &keywords, int nbWlen, LONGLONG nbRows,
                            const Source &source, char *errMsg) {
    std::vector<std::string> forms;
    std::vector<char *> names, formTexts, units;
    for (int c = 0; c < table.nbColumns; ++c) {
        const Column<Source> &column = table.columns[c];
        if (column.form[0] == '?') {
            char form[32];
            std::snprintf(form, sizeof form, "%d%s", nbWlen, column.form + 1);
            forms.emplace_back(form);
        } else {
            forms.emplace_back(column.form);
        }
        names.push_back(const_cast<char *>(column.name));
        units.push_back(const_cast<char *>(column.unit));
    }
    for (std::string &form : forms)
        formTexts.push_back(form.data());

    int status = 0;
    fits_create_tbl(file, BINARY_TBL, table.declaredRows, table.nbColumns, names.data(),
                    formTexts.data(), units.data(), table.extname, &status);
    if (status != 0) {
        reportStep(errMsg, table.function, table.createLabel, status);
        return mirvoFAILURE;
    }
    if (!writeKeywords(file, keywords, table.function, errMsg)) return mirvoFAILURE;
    if (nbRows < 1) return mirvoSUCCESS;

    // The row layout, from the forms: repeat count and type letter.
    std::vector<std::size_t> offsets;
    std::string types;
    std::size_t rowLength = 0;
    bool encodable = true;
    for (const std::string &form : forms) {
        char *end = nullptr;
        const long repeat = std::isdigit(static_cast<unsigned char>(form[0]))
                                ? std::strtol(form.c_str(), &end, 10)
                                : 1;
        const char type = end != nullptr ? *end : form[0];
        encodable = encodable && elementSize(type) > 0;
        offsets.push_back(rowLength);
        types.push_back(type);
        rowLength += static_cast<std::size_t>(repeat) * elementSize(type);
    }
    LONGLONG naxis1 = 0;
    fits_read_key(file, TLONGLONG, "NAXIS1", &naxis1, nullptr, &status);
    encodable =
        encodable && status == 0 && rowLength > 0 && naxis1 == static_cast<LONGLONG>(rowLength);
    status = 0;

    long batchRows = 0;
    if (encodable) {
        batchRows = static_cast<long>(std::max<std::size_t>(1, imageBytes / rowLength));
    } else {
        fits_get_rowsize(file, &batchRows, &status);
        if (status != 0 || batchRows < 1) batchRows = 1;
        status = 0;
    }
    Scratch scratch;
    std::vector<unsigned char> image;
    for (LONGLONG first = 0; first < nbRows; first += batchRows) {
        const LONGLONG count = std::min<LONGLONG>(batchRows, nbRows - first);
        if (encodable && encodeRows(table, source, first, count, nbWlen, offsets, types, rowLength,
                                    scratch, image)) {
            fits_write_tblbytes(file, first + 1, 1, static_cast<LONGLONG>(image.size()),
                                image.data(), &status);
            // A whole-row write fails on the file, not on a cell; the line
            // names the row's first column.
            if (status != 0) {
                reportStep(errMsg, table.function, table.columns[0].label, status);
                return mirvoFAILURE;
            }
            continue;
        }
        const int failed =
            writeColumnsInCellOrder(file, table, source, first, count, nbWlen, scratch, status);
        if (failed >= 0) {
            reportStep(errMsg, table.function, table.columns[failed].label, status);
            return mirvoFAILURE;
        }
    }
    return mirvoSUCCESS;
}

std::string datePart(const char (&dateObs)[33]) {
    return boundedText(dateObs, 10);
}

std::vector<Keyword> dataTableKeywords(const char (&dateObs)[33], const std::string &arrName,
                                       const std::string &insName) {
    return {{"OI_REVN", 1, revisionComment, nullptr},
            {"DATE-OBS", datePart(dateObs), dateObsComment, nullptr},
            {"ARRNAME", arrName, "Array Name", nullptr},
            {"INSNAME", insName, "Instrument name", nullptr}};
}

// ---------------------------------------------------------------- OI_ARRAY

using ArrayRows = const OiArrayElement *;
constexpr Column<ArrayRows> arrayColumns[] = {
    {"TEL_NAME", "16A", noUnit, "telescopeName",
     [](Batch &b, const ArrayRows &t) {
         writeTexts(b, sizeof t->telescopeName, [t](LONGLONG i) { return t[i].telescopeName; });
     }},
    {"STA_NAME", "16A", noUnit, "stationName",
     [](Batch &b, const ArrayRows &t) {
         writeTexts(b, sizeof t->stationName, [t](LONGLONG i) { return t[i].stationName; });
     }},
    {"STA_INDEX", "I", noUnit, "stationIndex",
     [](Batch &b, const ArrayRows &t) {
         writeValues<int>(b, [t](LONGLONG i) { return t[i].stationIndex; });
     }},
    {"DIAMETER", "E", "m", "diameter",
     [](Batch &b, const ArrayRows &t) {
         writeValues<float>(b, [t](LONGLONG i) { return t[i].diameter; });
     }},
    {"STAXYZ", "3D", "m", "staXYZ",
     [](Batch &b, const ArrayRows &t) { writeFixedArrays(b, t, &OiArrayElement::staXYZ); }},
};

CompletionStatus mirvoWriteOiArray(fitsfile *file, const OiArray *array, char *errMsg) {
    constexpr auto table =
        layout("mirvoWriteOiArray", "OI_ARRAY", "Creating Binary Table", 1, arrayColumns);
    const std::vector<Keyword> keywords = {
        {"OI_REVN", 1, revisionComment, nullptr},
        {"ARRNAME", boundedText(array->arrayName), "Array name", nullptr},
        {"FRAME", boundedText(array->coordinateFrame), "Coordinate frame", nullptr},
        {"ARRAYX", array->arrayCenterCoordinates[0], "Array centre x coordinate", "m"},
        {"ARRAYY", array->arrayCenterCoordinates[1], "Array centre y coordinate", "m"},
        {"ARRAYZ", array->arrayCenterCoordinates[2], "Array centre z coordinate", "m"},
    };
    // A record without its element table has no rows to give.
    const LONGLONG rows = array->element != nullptr ? std::max(array->nbStations, 0) : 0;
    return writeTable<ArrayRows>(file, table, keywords, 0, rows, array->element, errMsg);
}

// ---------------------------------------------------------------- OI_TARGET

using TargetRows = const OiTargetElement *;

template <double OiTargetElement::*Field> void writeTargetDouble(Batch &b, const TargetRows &t) {
    writeValues<double>(b, [t](LONGLONG i) { return t[i].*Field; });
}

constexpr char velocityType[] = "UNKNOWN";
constexpr char velocityDefinition[] = "OPTICAL";

constexpr Column<TargetRows> targetColumns[] = {
    {"TARGET_ID", "I", noUnit, "targetId",
     [](Batch &b, const TargetRows &t) {
         writeValues<int>(b, [t](LONGLONG i) { return t[i].targetId; });
     }},
    {"TARGET", "16A", noUnit, "targetName",
     [](Batch &b, const TargetRows &t) {
         writeTexts(b, sizeof t->targetName, [t](LONGLONG i) { return t[i].targetName; });
     }},
    {"RAEP0", "D", "deg", "raEp0", writeTargetDouble<&OiTargetElement::raEp0>},
    {"DECEP0", "D", "deg", "decEp0", writeTargetDouble<&OiTargetElement::decEp0>},
    {"EQUINOX", "E", "year", "equinox",
     [](Batch &b, const TargetRows &t) {
         writeValues<float>(b, [t](LONGLONG i) { return t[i].equinox; });
     }},
    {"RA_ERR", "D", "deg", "raErr", writeTargetDouble<&OiTargetElement::raErr>},
    {"DEC_ERR", "D", "deg", "decErr", writeTargetDouble<&OiTargetElement::decErr>},
    {"SYSVEL", "D", "m/s", "sysVel", writeTargetDouble<&OiTargetElement::sysVel>},
    {"VELTYP", "8A", noUnit, "velTyp",
     [](Batch &b, const TargetRows &) {
         writeTexts(b, sizeof velocityType, [](LONGLONG) { return velocityType; });
     }},
    {"VELDEF", "8A", noUnit, "velDef",
     [](Batch &b, const TargetRows &) {
         writeTexts(b, sizeof velocityDefinition, [](LONGLONG) { return velocityDefinition; });
     }},
    {"PMRA", "D", "deg/year", "pmRa", writeTargetDouble<&OiTargetElement::pmRa>},
    {"PMDEC", "D", "deg/year", "pmDec", writeTargetDouble<&OiTargetElement::pmDec>},
    {"PMRA_ERR", "D", "deg/year", "pmRaErr", writeTargetDouble<&OiTargetElement::pmRaErr>},
    {"PMDEC_ERR", "D", "deg/year", "pmDecErr", writeTargetDouble<&OiTargetElement::pmDecErr>},
    // The record keeps the parallax in double precision; the column is single.
    {"PARALLAX", "E", "deg", "parallax",
     [](Batch &b, const TargetRows &t) {
         writeValues<float>(b, [t](LONGLONG i) { return static_cast<float>(t[i].parallax); });
     }},
    {"PARA_ERR", "E", "deg", "paraErr",
     [](Batch &b, const TargetRows &t) {
         writeValues<float>(b, [t](LONGLONG i) { return t[i].paraErr; });
     }},
    {"SPECTYP", "16A", noUnit, "specTyp",
     [](Batch &b, const TargetRows &t) {
         writeTexts(b, sizeof t->specTyp, [t](LONGLONG i) { return t[i].specTyp; });
     }},
};

CompletionStatus mirvoWriteOiTarget(fitsfile *file, const OiTarget *target, char *errMsg) {
    constexpr auto table =
        layout("mirvoWriteOiTarget", "OI_TARGET", "Creating Binary Table", 1, targetColumns);
    const std::vector<Keyword> keywords = {{"OI_REVN", 1, revisionComment, nullptr}};
    const LONGLONG rows = target->element != nullptr ? std::max(target->nbTargets, 0) : 0;
    return writeTable<TargetRows>(file, table, keywords, 0, rows, target->element, errMsg);
}

// ---------------------------------------------------------------- OI_WAVELENGTH

struct WavelengthRows {
    const float *wlen;
    const float *bandwidth;
};

// Nanometres to metres: the product is formed in double precision and then
// rounded, so 500 nm is the float nearest 5e-07.
float metres(float nanometres) {
    return static_cast<float>(static_cast<double>(nanometres) * nanometresToMetres);
}

constexpr Column<WavelengthRows> wavelengthColumns[] = {
    {"EFF_WAVE", "E", "m", "EFFective_WAVElengh",
     [](Batch &b, const WavelengthRows &w) {
         writeValues<float>(b, [&w](LONGLONG i) { return metres(w.wlen[i]); });
     }},
    {"EFF_BAND", "E", "m", "EFFective_BANDwidth",
     [](Batch &b, const WavelengthRows &w) {
         writeValues<float>(b, [&w](LONGLONG i) { return metres(w.bandwidth[i]); });
     }},
};

CompletionStatus mirvoWriteOiWavelength(fitsfile *file, const std::string &insName,
                                        const Wavelength *wave, char *errMsg) {
    constexpr auto table = layout("mirvoWriteOiWavelength", "OI_WAVELENGTH",
                                  "Creating Binary Table", 1, wavelengthColumns);
    const std::vector<Keyword> keywords = {{"OI_REVN", 1, revisionComment, nullptr},
                                           {"INSNAME", insName, "Detector Name", nullptr}};
    const bool hasArrays = wave->wlen != nullptr && wave->bandwidth != nullptr;
    const LONGLONG rows = hasArrays ? std::max(wave->nbWlen, 0) : 0;
    return writeTable(file, table, keywords, 0, rows, WavelengthRows{wave->wlen, wave->bandwidth},
                      errMsg);
}

// ---------------------------------------------------------------- OI_VIS

using VisRows = VisTableEntry *;

constexpr Column<VisRows> visColumns[] = {
    {"TARGET_ID", "I", noUnit, "TARGET_IDentity",
     [](Batch &b, const VisRows &t) {
         writeValues<int>(b, [t](LONGLONG i) { return t[i].targetId; });
     }},
    {"TIME", "D", "s", "TIME",
     [](Batch &b, const VisRows &t) {
         writeValues<double>(b, [t](LONGLONG i) { return t[i].time; });
     }},
    {"MJD", "D", "day", "ModifiedJulianDay",
     [](Batch &b, const VisRows &t) {
         writeValues<double>(b, [t](LONGLONG i) { return t[i].dateObsMJD; });
     }},
    {"INT_TIME", "D", "s", "INTegration_TIME",
     [](Batch &b, const VisRows &t) {
         writeValues<double>(b, [t](LONGLONG i) { return static_cast<double>(t[i].expTime); });
     }},
    {"VISAMP", "?D", noUnit, "VISibilityAMPlitude",
     [](Batch &b, const VisRows &t) { writeBlankedChannels(b, t, &VisTableEntry::diffVisAmp); }},
    {"VISAMPERR", "?D", noUnit, "VISibilityAMPlitudeERRor",
     [](Batch &b, const VisRows &t) { writeBlankedChannels(b, t, &VisTableEntry::diffVisAmpErr); }},
    {"VISPHI", "?D", "deg", "VISibilityPHI",
     [](Batch &b, const VisRows &t) {
         writeConvertedChannels(b, t, &VisTableEntry::diffVisPhi, degrees);
     }},
    {"VISPHIERR", "?D", "deg", "VISibilityPHIERRor",
     [](Batch &b, const VisRows &t) {
         writeConvertedChannels(b, t, &VisTableEntry::diffVisPhiErr, degrees);
     }},
    {"UCOORD", "1D", "m", "UCOORDinate",
     [](Batch &b, const VisRows &t) {
         writeValues<double>(b, [t](LONGLONG i) { return t[i].uCoord; });
     }},
    {"VCOORD", "1D", "m", "VCOORDinates",
     [](Batch &b, const VisRows &t) {
         writeValues<double>(b, [t](LONGLONG i) { return t[i].vCoord; });
     }},
    {"STA_INDEX", "2I", noUnit, "STAtion_INDEX",
     [](Batch &b, const VisRows &t) { writeFixedArrays(b, t, &VisTableEntry::stationIndex); }},
    {"FLAG", "?L", noUnit, "FLAG",
     [](Batch &b, const VisRows &t) { writeFlags(b, t, &VisTableEntry::flag); }},
};

CompletionStatus mirvoWriteOiVis(fitsfile *file, const std::string &insName,
                                 const std::string &arrName, Vis *vis, char *errMsg) {
    constexpr auto table = layout("mirvoWriteOiVis", "OI_VIS", "BINARY_TBL", 0, visColumns);
    if (!isAllocated(vis)) {
        reportStep(errMsg, table.function, "unitialized vis structure", 0);
        return mirvoFAILURE;
    }
    if (vis->nbFrames < 1) return mirvoSUCCESS;
    return writeTable<VisRows>(file, table, dataTableKeywords(vis->dateObs, arrName, insName),
                               vis->nbWlen, entryCount(vis->nbFrames, vis->nbBases), vis->table,
                               errMsg);
}

// ---------------------------------------------------------------- OI_VIS2

using Vis2Rows = const Vis2TableEntry *;

constexpr Column<Vis2Rows> vis2Columns[] = {
    {"TARGET_ID", "I", noUnit, "TARGET_IDentity",
     [](Batch &b, const Vis2Rows &t) {
         writeValues<int>(b, [t](LONGLONG i) { return t[i].targetId; });
     }},
    {"TIME", "D", "s", "Time",
     [](Batch &b, const Vis2Rows &t) {
         writeValues<double>(b, [t](LONGLONG i) { return t[i].time; });
     }},
    {"MJD", "D", "day", "dateObsMJD",
     [](Batch &b, const Vis2Rows &t) {
         writeValues<double>(b, [t](LONGLONG i) { return t[i].dateObsMJD; });
     }},
    {"INT_TIME", "D", "s", "expTime",
     [](Batch &b, const Vis2Rows &t) {
         writeValues<double>(b, [t](LONGLONG i) { return static_cast<double>(t[i].expTime); });
     }},
    {"VIS2DATA", "?D", noUnit, "vis2",
     [](Batch &b, const Vis2Rows &t) { writeChannels(b, t, &Vis2TableEntry::vis2); }},
    {"VIS2ERR", "?D", noUnit, "vis2Error",
     [](Batch &b, const Vis2Rows &t) { writeChannels(b, t, &Vis2TableEntry::vis2Error); }},
    {"UCOORD", "1D", "m", "uCoord",
     [](Batch &b, const Vis2Rows &t) {
         writeValues<double>(b, [t](LONGLONG i) { return t[i].uCoord; });
     }},
    {"VCOORD", "1D", "m", "vCoord",
     [](Batch &b, const Vis2Rows &t) {
         writeValues<double>(b, [t](LONGLONG i) { return t[i].vCoord; });
     }},
    {"STA_INDEX", "2I", noUnit, "stationIndex",
     [](Batch &b, const Vis2Rows &t) { writeFixedArrays(b, t, &Vis2TableEntry::stationIndex); }},
    {"FLAG", "?L", noUnit, "FLAG",
     [](Batch &b, const Vis2Rows &t) { writeFlags(b, t, &Vis2TableEntry::flag); }},
};

CompletionStatus mirvoWriteOiVis2(fitsfile *file, const std::string &insName,
                                  const std::string &arrName, const Vis2 *vis2, char *errMsg) {
    constexpr auto table = layout("mirvoWriteOiVis2", "OI_VIS2", "BINARY_TBL", 0, vis2Columns);
    if (!isAllocated(vis2)) {
        reportStep(errMsg, table.function, "unitialized vis2 structure", 0);
        return mirvoFAILURE;
    }
    if (vis2->nbFrames < 1) return mirvoSUCCESS;
    return writeTable<Vis2Rows>(file, table, dataTableKeywords(vis2->dateObs, arrName, insName),
                                vis2->nbWlen, entryCount(vis2->nbFrames, vis2->nbBases),
                                vis2->table, errMsg);
}

// ---------------------------------------------------------------- OI_T3

using Vis3Rows = Vis3TableEntry *;

template <double Vis3TableEntry::*Field> void writeVis3Double(Batch &b, const Vis3Rows &t) {
    writeValues<double>(b, [t](LONGLONG i) { return t[i].*Field; });
}

constexpr Column<Vis3Rows> vis3Columns[] = {
    {"TARGET_ID", "I", noUnit, "TARGET_ID",
     [](Batch &b, const Vis3Rows &t) {
         writeValues<int>(b, [t](LONGLONG i) { return t[i].targetId; });
     }},
    {"TIME", "D", "s", "TIME", writeVis3Double<&Vis3TableEntry::time>},
    {"MJD", "D", "day", "DATEOBS", writeVis3Double<&Vis3TableEntry::dateObsMJD>},
    {"INT_TIME", "D", "s", "EXPTIME",
     [](Batch &b, const Vis3Rows &t) {
         writeValues<double>(b, [t](LONGLONG i) { return static_cast<double>(t[i].expTime); });
     }},
    {"T3AMP", "?D", noUnit, "VIS3AMP",
     [](Batch &b, const Vis3Rows &t) {
         writeBlankedChannels(b, t, &Vis3TableEntry::vis3Amplitude);
     }},
    {"T3AMPERR", "?D", noUnit, "VIS3AMPERR",
     [](Batch &b, const Vis3Rows &t) {
         writeBlankedChannels(b, t, &Vis3TableEntry::vis3AmplitudeError);
     }},
    {"T3PHI", "?D", "deg", "VIS3PHI",
     [](Batch &b, const Vis3Rows &t) {
         writeConvertedChannels(b, t, &Vis3TableEntry::vis3Phi, degrees);
     }},
    {"T3PHIERR", "?D", "deg", "VIS3PHIERR",
     [](Batch &b, const Vis3Rows &t) {
         writeConvertedChannels(b, t, &Vis3TableEntry::vis3PhiError, degrees);
     }},
    {"U1COORD", "1D", "m", "U1COORD", writeVis3Double<&Vis3TableEntry::u1Coord>},
    {"V1COORD", "1D", "m", "V1COORD", writeVis3Double<&Vis3TableEntry::v1Coord>},
    {"U2COORD", "1D", "m", "U2COORD", writeVis3Double<&Vis3TableEntry::u2Coord>},
    {"V2COORD", "1D", "m", "V2COORD", writeVis3Double<&Vis3TableEntry::v2Coord>},
    {"STA_INDEX", "3I", noUnit, "STATINDEX",
     [](Batch &b, const Vis3Rows &t) { writeFixedArrays(b, t, &Vis3TableEntry::stationIndex); }},
    {"FLAG", "?L", noUnit, "FLAG",
     [](Batch &b, const Vis3Rows &t) { writeFlags(b, t, &Vis3TableEntry::flag); }},
};

// Unlike OI_VIS and OI_VIS2, a record that is not allocated simply has no
// closures to write.
CompletionStatus mirvoWriteOiVis3(fitsfile *file, const std::string &insName,
                                  const std::string &arrName, Vis3 *vis3, char *errMsg) {
    constexpr auto table =
        layout("mirvoWriteOiVis3", "OI_T3", "Creating Binary Table", 0, vis3Columns);
    if (!isAllocated(vis3) || vis3->nbFrames < 1) return mirvoSUCCESS;
    return writeTable<Vis3Rows>(file, table, dataTableKeywords(vis3->dateObs, arrName, insName),
                                vis3->nbWlen, entryCount(vis3->nbFrames, vis3->nbClosures),
                                vis3->table, errMsg);
}

// ---------------------------------------------------------------- ZIRCA_DATA

// Row r uses entry r-1 of every record given; photometry and piston are null
// when not given, and their columns are then left unwritten (zero-filled).
struct ZircaRows {
    const VisTableEntry *vis;
    const PhotometryTableEntry *photometry;
    const float *pistonOPD;
    const float *pistonErr;
};

// The error columns hold standard deviations: the square root of a variance
// that is not blank (a negative one gives NaN); a blank or NaN variance gives
// a null.
double standardDeviation(double variance) {
    return std::fabs(variance - BlankValue) > 1e-8 ? std::sqrt(variance) : BlankValue;
}

template <double *PhotometryTableEntry::*Field>
void writePhotometry(Batch &b, const ZircaRows &rows) {
    if (rows.photometry != nullptr) writeChannels(b, rows.photometry, Field);
}

template <double *PhotometryTableEntry::*Variance>
void writePhotometryDeviation(Batch &b, const ZircaRows &rows) {
    if (rows.photometry != nullptr)
        writeConvertedChannels(b, rows.photometry, Variance, standardDeviation);
}

template <const float *ZircaRows::*Field> void writePiston(Batch &b, const ZircaRows &rows) {
    const float *piston = rows.*Field;
    if (piston == nullptr) return;
    writeNullableValues<float>(b, [piston](LONGLONG i) { return metres(piston[i]); });
}

constexpr Column<ZircaRows> zircaColumns[] = {
    {"TARGET_ID", "I", noUnit, "Target Id",
     [](Batch &b, const ZircaRows &r) {
         writeValues<int>(b, [&r](LONGLONG i) { return r.vis[i].targetId; });
     }},
    {"TIME", "D", "s", "Time",
     [](Batch &b, const ZircaRows &r) {
         writeValues<double>(b, [&r](LONGLONG i) { return r.vis[i].time; });
     }},
    {"MJD", "D", "day", "dateObsMJD",
     [](Batch &b, const ZircaRows &r) {
         writeValues<double>(b, [&r](LONGLONG i) { return r.vis[i].dateObsMJD; });
     }},
    {"INT_TIME", "D", "s", "expTime",
     [](Batch &b, const ZircaRows &r) {
         writeValues<float>(b, [&r](LONGLONG i) { return r.vis[i].expTime; });
     }},
    {"FLUX_PI_MORE_PJ", "?D", "e-", "fluxSumPiPj",
     writePhotometry<&PhotometryTableEntry::fluxSumPiPj>},
    {"FLUX_PI_MORE_PJ_ERR", "?D", "e-", "sigma2FluxSumPiPj",
     writePhotometryDeviation<&PhotometryTableEntry::sigma2FluxSumPiPj>},
    {"FLUX_RATIO_PI_PJ", "?D", noUnit, "fluxRatPiPj",
     writePhotometry<&PhotometryTableEntry::fluxRatPiPj>},
    {"FLUX_RATIO_PI_PJ_ERR", "?D", noUnit, "sigma2FluxRatPiPj",
     writePhotometryDeviation<&PhotometryTableEntry::sigma2FluxRatPiPj>},
    {"PI_MULTIPLIED_BY_PJ", "?D", "e-^2", "PiMultPj",
     writePhotometry<&PhotometryTableEntry::PiMultPj>},
    {"PISTON_OPD", "1E", "m", "pistonOPD", writePiston<&ZircaRows::pistonOPD>},
    {"PISTON_ERR", "1E", "m", "pistonErr", writePiston<&ZircaRows::pistonErr>},
    {"FRINGE_CONTRAST_SNR", "1D", noUnit, "frgContrastSnr",
     [](Batch &b, const ZircaRows &r) {
         writeNullableValues<double>(b, [&r](LONGLONG i) { return r.vis[i].frgContrastSnr; });
     }},
    {"STA_INDEX", "2I", noUnit, "stationIndex",
     [](Batch &b, const ZircaRows &r) {
         writeFixedArrays(b, r.vis, &VisTableEntry::stationIndex);
     }},
};

CompletionStatus mirvoWriteZircaData(fitsfile *file, const std::string &insName,
                                     const Photometry *photometry, const Vis *vis,
                                     const Piston *piston, char *errMsg) {
    constexpr auto table =
        layout("mirvoWriteZircaData", "ZIRCA_DATA", "Creating Binary Table", 0, zircaColumns);
    auto refuse = [&](const char *label) {
        reportStep(errMsg, table.function, label, 0);
        return mirvoFAILURE;
    };
    if (!isAllocated(vis)) return refuse("unitialized vis structure");
    if (vis->nbFrames < 1) return mirvoSUCCESS;
    const LONGLONG rows = entryCount(vis->nbFrames, vis->nbBases);
    if (photometry != nullptr) {
        if (!isAllocated(photometry)) return refuse("unitialized photometry structure");
        if (photometry->nbFrames < 1) return mirvoSUCCESS;
    }
    if (piston != nullptr) {
        if (!isAllocated(piston)) return refuse("unitialized pst structure");
        if (piston->nbFrames < 1) return mirvoSUCCESS;
    }
    // Every row reads entry r-1 of each record: a shorter record would be
    // read past its end.
    if (photometry != nullptr && entryCount(photometry->nbFrames, photometry->nbBases) < rows)
        return refuse("photometry structure smaller than vis structure");
    if (piston != nullptr && entryCount(piston->nbFrames, piston->nbBases) < rows)
        return refuse("pst structure smaller than vis structure");

    // The per-channel forms take the photometry's channel count; without
    // photometry those columns stay unwritten and the vis record's count
    // shapes them.
    const int nbWlen = photometry != nullptr ? photometry->nbWlen : vis->nbWlen;
    const ZircaRows source{vis->table, photometry != nullptr ? photometry->table : nullptr,
                           piston != nullptr ? piston->pistonOPD : nullptr,
                           piston != nullptr ? piston->pistonErr : nullptr};
    const std::vector<Keyword> keywords = {
        {"DATE-OBS", datePart(vis->dateObs), dateObsComment, nullptr},
        {"INSNAME", insName, "Detector name", nullptr},
        {"ZIR_REVN", 1, revisionComment, nullptr},
    };
    return writeTable(file, table, keywords, nbWlen, rows, source, errMsg);
}

// ---------------------------------------------------------------- the file

std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[80];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    return text;
}

CompletionStatus saveOiFile(const char *path, OiArray *array, OiTarget *target,
                            Photometry *photometry, Vis *vis, Vis2 *vis2, Vis3 *vis3,
                            Wavelength *wave, Piston *piston, char *errMsg) {
    constexpr char self[] = "mirvoSaveOiFile";
    // The primary header is dated from the squared visibilities: without
    // them there is nothing to date, and nothing is touched on disk.
    if (vis2 == nullptr) {
        reportStep(errMsg, self, "missing vis2 structure", 0);
        return mirvoFAILURE;
    }
    if (path == nullptr) {
        reportStep(errMsg, self, "opening file", FILE_NOT_CREATED);
        return mirvoFAILURE;
    }

    OutputFile output;
    switch (output.prepare(path)) {
    case OutputFile::Preparation::cannotOverwrite:
        reportCannotOverwrite(errMsg, path);
        return mirvoFAILURE;
    case OutputFile::Preparation::cannotCreate:
        reportStep(errMsg, self, "opening file", FILE_NOT_CREATED);
        return mirvoFAILURE;
    case OutputFile::Preparation::ready:
        break;
    }

    int status = 0;
    FitsFile file;
    fits_create_diskfile(file.address(), output.fitsName(), &status);
    if (status != 0) {
        reportStep(errMsg, self, "opening file", status);
        return mirvoFAILURE;
    }

    const std::string insName = wave != nullptr ? boundedText(wave->insName) : unknownName;
    const std::string arrName = array != nullptr ? boundedText(array->arrayName) : unknownName;
    fitsfile *fits = file.get();

    // A failing table has printed and stored its own line; the save closes
    // the file and adds its line, with the status of the close (the table
    // kept its own status).
    auto closeAndFail = [&](const char *label) {
        file.close(status);
        reportStep(errMsg, self, label, status);
        return mirvoFAILURE;
    };
    // The tables in their order in the file.
    if (array != nullptr && mirvoWriteOiArray(fits, array, errMsg) != mirvoSUCCESS)
        return closeAndFail("writing OI_ARRAY table");
    if (target != nullptr && mirvoWriteOiTarget(fits, target, errMsg) != mirvoSUCCESS)
        return closeAndFail("writing OI_TARGET table");
    if (wave != nullptr && mirvoWriteOiWavelength(fits, insName, wave, errMsg) != mirvoSUCCESS)
        return closeAndFail("writing OI_WAVELENGTH table");
    if (vis != nullptr && mirvoWriteOiVis(fits, insName, arrName, vis, errMsg) != mirvoSUCCESS)
        return closeAndFail("writing OI_VIS table");
    if (mirvoWriteOiVis2(fits, insName, arrName, vis2, errMsg) != mirvoSUCCESS)
        return closeAndFail("writing OI_VIS2 table");
    if (vis3 != nullptr && mirvoWriteOiVis3(fits, insName, arrName, vis3, errMsg) != mirvoSUCCESS)
        return closeAndFail("writing OI_T3");
    if (vis != nullptr && (photometry != nullptr || piston != nullptr) &&
        mirvoWriteZircaData(fits, insName, photometry, vis, piston, errMsg) != mirvoSUCCESS)
        return closeAndFail("writing ZIRCA_DATA table");

    // Past the tables the file-level status holds the failing call's code.
    fits_movabs_hdu(fits, 1, nullptr, &status);
    if (status != 0) return closeAndFail("main header");
    const std::string now = utcNow();
    fits_write_key(fits, TSTRING, "DATE", const_cast<char *>(now.c_str()),
                   "Date this file was written", &status);
    if (status != 0) return closeAndFail("completing main header");
    const std::string dateObs = boundedText(vis2->dateObs);
    fits_write_key(fits, TSTRING, "DATE-OBS", const_cast<char *>(dateObs.c_str()), dateObsComment,
                   &status);
    if (status != 0) return closeAndFail("DATE-OBS");

    file.close(status);
    if (status != 0) {
        reportStep(errMsg, self, "closing file", status);
        return mirvoFAILURE;
    }
    if (!output.commit()) {
        reportCannotOverwrite(errMsg, path);
        return mirvoFAILURE;
    }
    return mirvoSUCCESS;
}

} // namespace
} // namespace mirvo

extern "C" {

MIRVO_API CompletionStatus mirvoSaveOiFile(const char *oifitsPath, OiArray *array, OiTarget *target,
                                           Photometry *photometry, Vis *vis, Vis2 *vis2, Vis3 *vis3,
                                           Wavelength *wave, Piston *piston, ErrorMessage errMsg) {
    return mirvo::saveOiFile(oifitsPath, array, target, photometry, vis, vis2, vis3, wave, piston,
                             errMsg);
}

} // extern "C"
