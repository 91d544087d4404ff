#include "read/oifits_read.h"

#include "oifits/schema.h"
#include "read/columns.h"
#include "read/fits_file.h"
#include "read/headers.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fitsio.h>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace mirvo::oifits {

// Returns a position in `stations`, not a station number: with stations numbered 5 and 9, find(9)
// gives 1. The first match wins, which readArray relies on to spot a repeated number.
int Array::find(int staIndex) const {
    for (std::size_t k = 0; k < stations.size(); ++k)
        if (stations[k].index == staIndex) return static_cast<int>(k);
    return -1;
}

// The pointer refers into `targets`, so it is good only until that vector grows; readTargets uses
// it at once for its message.
const Target *OiFits::target(int id) const {
    for (const Target &t : targets)
        if (t.id == id) return &t;
    return nullptr;
}

namespace {

using namespace reading;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// Integer cells that hold the column's TNULL read as this value.
constexpr int nullInt = INT_MIN;
// What CFITSIO keeps as a column's TNULL when the header gives none (its
// private headers name it; fitsio.h does not).
constexpr long long noTnull = 1234554321;

// ---------------------------------------------------------------------------

bool isIntegerType(int type) {
    switch (type) {
    case TBYTE:
    case TSBYTE:
    case TSHORT:
    case TUSHORT:
    case TINT:
    case TUINT:
    case TLONG:
    case TULONG:
    case TLONGLONG:
    case TULONGLONG:
        return true;
    default:
        return false;
    }
}
bool isRealType(int type) {
    return isIntegerType(type) || type == TFLOAT || type == TDOUBLE;
}
const char *kindText(Kind kind) {
    switch (kind) {
    case Kind::Int:
        return "integers";
    case Kind::Double:
        return "numbers";
    case Kind::Flag:
        return "logical values (L)";
    case Kind::Text:
        return "text (A)";
    }
    return "";
}

// One HDU being read: where it is, for messages, and the open file.
class Table {
  public:
    Table(fitsfile *file, const Source &source, int number, std::string extname)
        : file_(file), source_(source), number_(number), extname_(std::move(extname)) {}

    std::string where() const {
        return source_.name + ": HDU " + std::to_string(number_) +
               (extname_.empty() ? "" : " (" + extname_ + ")");
    }
    [[noreturn]] void fail(const std::string &fault) const {
        throw ReadError(where() + ": " + fault);
    }

    int number() const { return number_; }
    long long rows() const { return rows_; }

    // Checks that the table is a binary table and that all its bytes are in
    // the file.
    void open() {
        int type = 0, status = 0;
        if (fits_get_hdu_type(file_, &type, &status) != 0) fail(fitsText(status));
        if (type != BINARY_TBL) fail("not a binary table, as every OIFITS table must be");
        LONGLONG rows = 0, rowBytes = 0, heap = 0;
        if (fits_read_key_lnglng(file_, "NAXIS1", &rowBytes, nullptr, &status) != 0 ||
            fits_read_key_lnglng(file_, "NAXIS2", &rows, nullptr, &status) != 0)
            fail("cannot read NAXIS1 or NAXIS2: " + fitsText(status));
        // A missing PCOUNT counts as no heap. The status must go back to 0, because CFITSIO calls
        // return at once when handed a status that is already an error.
        if (fits_read_key_lnglng(file_, "PCOUNT", &heap, nullptr, &status) != 0) {
            status = 0;
            heap = 0;
        }
        LONGLONG headStart = 0, dataStart = 0, dataEnd = 0;
        if (fits_get_hduaddrll(file_, &headStart, &dataStart, &dataEnd, &status) != 0)
            fail(fitsText(status));
        LONGLONG bytes = 0, end = 0;
        // Each step is checked before its result is used in the next. For 10 rows of 20 bytes, no
        // heap and data starting at byte 5760, the table ends at 5960, and the file must be at
        // least that long; padding after the table is not demanded.
        if (rows < 0 || rowBytes < 0 || heap < 0 ||
            __builtin_mul_overflow(rows, rowBytes, &bytes) ||
            __builtin_add_overflow(bytes, heap, &bytes) ||
            __builtin_add_overflow(bytes, dataStart, &end))
            fail("NAXIS1, NAXIS2 or PCOUNT out of range");
        if (end > source_.size)
            fail("the file is truncated: the table needs " + std::to_string(end) +
                 " bytes, the file holds " + std::to_string(source_.size));
        rows_ = rows;
    }

    std::string text(const char *keyword, bool required) const {
        char value[FLEN_VALUE] = {};
        int status = 0;
        if (fits_read_key(file_, TSTRING, keyword, value, nullptr, &status) != 0) {
            if (required) fail(std::string("no ") + keyword + " keyword");
            fits_clear_errmsg();
            return {};
        }
        return trimmed(value);
    }
    // Whether the keyword's value, as written, is a plain FITS number (an
    // integer or a real, D exponents included). CFITSIO is asked for a
    // number only then: its conversion of some other values overruns its
    // own message buffer.
    enum class Written { absent, number, other };
    // Takes the value as raw characters and lets strtod judge it. For instance 1.5D3 becomes 1.5E3
    // and passes, and '12' in quotes passes as 12, while 12abc stops strtod early and is `other`.
    Written written(const char *keyword) const {
        char value[FLEN_VALUE] = {};
        int status = 0;
        if (fits_read_keyword(file_, keyword, value, nullptr, &status) != 0) {
            fits_clear_errmsg();
            return Written::absent;
        }
        std::string digits = trimmed(value);
        // A quoted number is read as the number it holds.
        if (digits.size() >= 2 && digits.front() == '\'' && digits.back() == '\'')
            digits = trimmed(digits.substr(1, digits.size() - 2).c_str());
        std::replace(digits.begin(), digits.end(), 'D', 'E');
        std::replace(digits.begin(), digits.end(), 'd', 'e');
        char *end = nullptr;
        errno = 0;
        (void)std::strtod(digits.c_str(), &end);
        // strtod also takes hexadecimal, infinity and NaN, none of which is a FITS number; the
        // letters x, n and i give them away. An empty value would otherwise pass, as strtod stops
        // on the final NUL at once.
        const bool number = !digits.empty() && end != nullptr && *end == '\0' &&
                            digits.find_first_of("xXnNiI") == std::string::npos;
        return number ? Written::number : Written::other;
    }

    // An absent keyword gives NaN and is not an error; one that is present but not a number fails
    // the whole read.
    double number(const char *keyword) const {
        double value = nan;
        int status = 0;
        const Written form = written(keyword);
        if (form == Written::absent) return nan;
        if (form == Written::other) fail(std::string("keyword ") + keyword + " is not a number");
        if (fits_read_key(file_, TDOUBLE, keyword, &value, nullptr, &status) != 0) {
            if (status == KEY_NO_EXIST) {
                fits_clear_errmsg();
                return nan;
            }
            fail(std::string("keyword ") + keyword + " is not a number");
        }
        return value;
    }
    // Missing, unreadable and non-numeric revisions all come out as 0, which readOpen treats like
    // a revision below 2.
    int revision() const {
        int value = 0, status = 0;
        if (written("OI_REVN") != Written::number) return 0;
        if (fits_read_key(file_, TINT, "OI_REVN", &value, nullptr, &status) != 0) {
            fits_clear_errmsg();
            return 0;
        }
        return value;
    }

    // The column's number, 0 when the table has none of that name.
    int column(const char *name, bool required) const {
        int number = 0, status = 0;
        fits_get_colnum(file_, CASEINSEN, const_cast<char *>(name), &number, &status);
        // The name is matched without regard to case. A repeated name is refused even for an
        // optional column, since there is no telling which one holds the data.
        if (status == COL_NOT_UNIQUE) fail(std::string("two columns named ") + name);
        if (status != 0) {
            fits_clear_errmsg();
            if (required) fail(std::string("no ") + name + " column");
            return 0;
        }
        return number;
    }

    // Checks a column's form against what the table needs: the kind of
    // value and the count per row. `needs` names the count in the message.
    void checkForm(int column, const char *name, Kind kind, long count,
                   const std::string &needs) const {
        int type = 0, status = 0;
        long repeat = 0, width = 0;
        if (fits_get_eqcoltype(file_, column, &type, &repeat, &width, &status) != 0)
            fail(std::string("column ") + name + ": " + fitsText(status));
        // A number column may be of integer or real type, a flag column must be logical.
        // fits_get_eqcoltype reports the type after TSCAL and TZERO are applied, so an integer
        // column that scales to real values is not accepted as integers.
        const bool right = kind == Kind::Int      ? isIntegerType(type)
                           : kind == Kind::Double ? isRealType(type)
                           : kind == Kind::Flag   ? type == TLOGICAL
                                                  : type == TSTRING;
        // For text, the repeat count is the width of the field in characters, so a width of 1 or
        // more will do and `count` is ignored. Other kinds need the exact count, as the
        // destination vector is sized from it.
        const bool sized = kind == Kind::Text ? repeat >= 1 : repeat == count;
        if (right && sized) return;
        char form[FLEN_VALUE] = {};
        char key[FLEN_KEYWORD];
        std::snprintf(key, sizeof key, "TFORM%d", column);
        status = 0;
        fits_read_key(file_, TSTRING, key, form, nullptr, &status);
        fits_clear_errmsg();
        std::string fault = std::string("column ") + name + " has form " + trimmed(form) + ", ";
        if (!right)
            fault += std::string("expected ") + kindText(kind);
        else
            fault += "expected " + std::to_string(count) + " per row (" + needs + ")";
        fail(fault);
    }

    // Reads `rows` rows of a column into `out`, `count` values a row,
    // starting at row `first` (from 1).
    void read(int column, const char *name, Kind kind, long count, long long first, long long rows,
              void *out) const {
        // Zero elements need no call, and `out` may then be null, as data() of an empty vector can
        // be.
        if (rows == 0 || count == 0) return;
        int status = 0, anyNull = 0;
        const LONGLONG elements = rows * count;
        if (kind == Kind::Double) {
            // Passing a NaN makes CFITSIO write NaN for null cells. The integer branch does the
            // same with nullInt, which callers test for where a null is refused.
            double null = nan;
            fits_read_col(file_, TDOUBLE, column, first, 1, elements, &null, out, &anyNull,
                          &status);
        } else if (kind == Kind::Int) {
            int null = nullInt;
            fits_read_col(file_, TINT, column, first, 1, elements, &null, out, &anyNull, &status);
        } else {
            char null = 0;
            fits_read_col(file_, TLOGICAL, column, first, 1, elements, &null, out, &anyNull,
                          &status);
        }
        if (status != 0)
            fail(std::string("column ") + name + ", rows " + std::to_string(first) + " to " +
                 std::to_string(first + rows - 1) + ": " + fitsText(status));
    }

    std::vector<std::string> readTexts(int column, const char *name) const {
        int type = 0, status = 0;
        long repeat = 0, width = 0;
        fits_get_eqcoltype(file_, column, &type, &repeat, &width, &status);
        std::vector<std::string> out;
        if (rows_ == 0) return out;
        std::vector<char> cell(static_cast<std::size_t>(std::max(repeat, width)) + 1);
        out.reserve(static_cast<std::size_t>(rows_));
        for (long long r = 1; r <= rows_; ++r) {
            char *cells[] = {cell.data()};
            int anyNull = 0;
            if (fits_read_col_str(file_, column, r, 1, 1, const_cast<char *>(""), cells, &anyNull,
                                  &status) != 0)
                fail("row " + std::to_string(r) + ", column " + name + ": " + fitsText(status));
            out.push_back(trimmed(cell.data()));
        }
        return out;
    }

    // A column's TUNIT, empty when it has none.
    std::string columnUnit(int column) const {
        char key[FLEN_KEYWORD];
        std::snprintf(key, sizeof key, "TUNIT%d", column);
        return text(key, false);
    }

    // Where a column's cells lie in each row, when they can be copied out of
    // the rows and decoded here instead of through CFITSIO: unscaled doubles
    // (D), logical values (L) and 16- or 32-bit integers (I, J) whose TNULL,
    // if any, fits their width. False for every other column.
    struct Raw {
        int type = 0;         // CFITSIO's code of the cells' form
        long long offset = 0; // of the column's first byte within a row
        bool hasNull = false; // a TNULL is given ...
        long long null = 0;   // ... and this is it
    };
    bool raw(int column, Raw &raw) const {
        if (!source_.readAt) return false;
        LONGLONG head = 0, data = 0, end = 0;
        int status = 0;
        // Also makes CFITSIO's description of the columns the current HDU's.
        if (fits_get_hduaddrll(file_, &head, &data, &end, &status) != 0) {
            fits_clear_errmsg();
            return false;
        }
        const FITSfile *f = file_->Fptr;
        if (f->tableptr == nullptr || column < 1 || column > f->tfield) return false;
        const tcolumn &c = f->tableptr[column - 1];
        if (c.tscale != 1.0 || c.tzero != 0.0 || c.trepeat < 0) return false;
        long long width = 0, low = 0, high = 0;
        switch (c.tdatatype) {
        case TDOUBLE:
            width = 8;
            break;
        case TLOGICAL:
            width = 1;
            break;
        case TLONG:
            width = 4, low = INT_MIN, high = INT_MAX;
            break;
        case TSHORT:
            width = 2, low = SHRT_MIN, high = SHRT_MAX;
            break;
        default:
            return false;
        }
        raw.hasNull = (c.tdatatype == TLONG || c.tdatatype == TSHORT) && c.tnull != noTnull;
        if (raw.hasNull && (c.tnull < low || c.tnull > high)) return false;
        if (c.tbcol < 0 || c.tbcol + c.trepeat * width > f->rowlength) return false;
        raw.type = c.tdatatype;
        raw.offset = c.tbcol;
        raw.null = c.tnull;
        dataStart_ = data;
        rowBytes_ = f->rowlength;
        return true;
    }
    // Set by raw(): where the table's rows start and how long each is.
    long long dataStart() const { return dataStart_; }
    long long rowBytes() const { return rowBytes_; }
    const Source &source() const { return source_; }

    long optimalRows() const {
        long rows = 0;
        int status = 0;
        // At least 1 comes back, because readColumns steps by this number and would loop for ever
        // on 0.
        if (fits_get_rowsize(file_, &rows, &status) != 0 || rows < 1) {
            fits_clear_errmsg();
            rows = 1;
        }
        return rows;
    }

  private:
    fitsfile *file_;
    const Source &source_;
    int number_;
    std::string extname_;
    long long rows_ = 0;
    mutable long long dataStart_ = 0, rowBytes_ = 0;
};

long countOf(Count count, std::size_t channels, int stations) {
    switch (count) {
    case Count::One:
        return 1;
    case Count::Three:
        return 3;
    case Count::Channels:
        return static_cast<long>(channels);
    case Count::ChannelMatrix:
        return static_cast<long>(channels * channels);
    case Count::Stations:
        return stations;
    }
    return 1;
}

// A column read straight from the table's rows: where its values go and
// where its cells lie in a row.
struct RawOut {
    void *out;
    long count;
    Table::Raw raw;
};

std::uint64_t bigEndian64(const unsigned char *p) {
    std::uint64_t x;
    std::memcpy(&x, p, sizeof x);
    return __builtin_bswap64(x);
}

// The cells of `rows` rows from `rowsIn` (each `rowBytes` long) into the
// column's values from row `first` of the output, exactly as CFITSIO's
// column reads give them: a double whose exponent is all ones (a NaN or an
// infinity) reads as the null, NaN; one whose exponent is zero (a zero of
// either sign or a subnormal) as +0; a logical 'T' as 1, 'F' and 0 as 0 and
// any other byte as 1; an integer equal to the column's TNULL as INT_MIN.
void decode(const RawOut &column, const unsigned char *rowsIn, long long rowBytes,
            std::size_t first, std::size_t rows) {
    const std::size_t count = static_cast<std::size_t>(column.count);
    const unsigned char *in = rowsIn + column.raw.offset;
    switch (column.raw.type) {
    case TDOUBLE: {
        constexpr std::uint64_t exponent = 0x7ff0000000000000ull;
        double *out = static_cast<double *>(column.out) + first * count;
        for (std::size_t r = 0; r < rows; ++r, in += rowBytes, out += count)
            for (std::size_t k = 0; k < count; ++k) {
                std::uint64_t bits = bigEndian64(in + 8 * k);
                const std::uint64_t e = bits & exponent;
                if (e == exponent)
                    out[k] = nan;
                else {
                    if (e == 0) bits = 0;
                    std::memcpy(out + k, &bits, sizeof bits);
                }
            }
        break;
    }
    case TLOGICAL: {
        std::uint8_t *out = static_cast<std::uint8_t *>(column.out) + first * count;
        for (std::size_t r = 0; r < rows; ++r, in += rowBytes, out += count)
            for (std::size_t k = 0; k < count; ++k)
                out[k] = in[k] != 'F' && in[k] != 0;
        break;
    }
    case TLONG: {
        int *out = static_cast<int *>(column.out) + first * count;
        for (std::size_t r = 0; r < rows; ++r, in += rowBytes, out += count)
            for (std::size_t k = 0; k < count; ++k) {
                std::uint32_t x;
                std::memcpy(&x, in + 4 * k, sizeof x);
                const auto value = static_cast<std::int32_t>(__builtin_bswap32(x));
                out[k] = column.raw.hasNull && value == column.raw.null ? nullInt : value;
            }
        break;
    }
    case TSHORT: {
        int *out = static_cast<int *>(column.out) + first * count;
        for (std::size_t r = 0; r < rows; ++r, in += rowBytes, out += count)
            for (std::size_t k = 0; k < count; ++k) {
                std::uint16_t x;
                std::memcpy(&x, in + 2 * k, sizeof x);
                const auto value = static_cast<std::int16_t>(__builtin_bswap16(x));
                out[k] = column.raw.hasNull && value == column.raw.null ? nullInt : value;
            }
        break;
    }
    default:
        break;
    }
}

// Reads rows `firstRow` .. `firstRow + rows - 1` (from 0) of the columns
// straight from the file's bytes, in blocks of whole rows of about 1 MiB.
// A large table is split over threads by row ranges, each writing its own
// rows of the outputs, so the values do not depend on the thread count.
void readRaw(const Table &table, const std::vector<RawOut> &columns, std::size_t firstRow,
             std::size_t rows) {
    if (columns.empty() || rows == 0) return;
    const long long rowBytes = table.rowBytes();
    const std::size_t blockRows =
        static_cast<std::size_t>(std::max<long long>(1, (1 << 20) / std::max(rowBytes, 1LL)));
    const std::size_t blocks = (rows + blockRows - 1) / blockRows;
    constexpr long long bytesPerThread = 8 << 20;
    const unsigned cores = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    const std::size_t parts = std::min<std::size_t>(
        {blocks, cores,
         static_cast<std::size_t>(
             std::max(1LL, static_cast<long long>(rows) * rowBytes / bytesPerThread))});
    const Source &source = table.source();
    // Each part's first failing row, reported once every part has ended.
    std::vector<std::size_t> failedAt(parts, std::numeric_limits<std::size_t>::max());
    const auto work = [&](std::size_t part) {
        const std::size_t firstBlock = blocks * part / parts,
                          endBlock = blocks * (part + 1) / parts;
        std::vector<unsigned char> buffer;
        try {
            buffer.resize(std::min(blockRows, rows) * static_cast<std::size_t>(rowBytes));
        } catch (const std::bad_alloc &) {
            failedAt[part] = firstBlock * blockRows;
            return;
        }
        for (std::size_t b = firstBlock; b < endBlock; ++b) {
            const std::size_t first = b * blockRows, n = std::min(blockRows, rows - first);
            const long long offset =
                table.dataStart() + static_cast<long long>(firstRow + first) * rowBytes;
            if (!source.readAt(offset, n * static_cast<std::size_t>(rowBytes), buffer.data())) {
                failedAt[part] = first;
                return;
            }
            for (const RawOut &column : columns)
                decode(column, buffer.data(), rowBytes, first, n);
        }
    };
    std::vector<std::thread> threads;
    for (std::size_t part = 1; part < parts; ++part) {
        try {
            threads.emplace_back(work, part);
        } catch (const std::system_error &) {
            work(part);
        }
    }
    work(0);
    for (std::thread &thread : threads)
        thread.join();
    const std::size_t failed = *std::min_element(failedAt.begin(), failedAt.end());
    if (failed != std::numeric_limits<std::size_t>::max())
        table.fail("row " + std::to_string(firstRow + failed + 1) +
                   ": the file is truncated or cannot be read");
}

// Reads the numeric and logical columns of a layout into `target`. The
// columns readRaw decodes come straight from the rows; the others through
// CFITSIO, in row chunks of the size it reads best, every column of a chunk
// in turn. `firstRow` (from 0) and `rowCount` choose the rows read; `target`
// then holds those rows only.
template <class T, std::size_t N>
void readColumns(const Table &table, const Column<T> (&layout)[N], T &target, std::size_t channels,
                 int stations, const std::string &channelsNeed, std::size_t firstRow = 0,
                 std::size_t rowCount = std::numeric_limits<std::size_t>::max()) {
    struct Found {
        const Column<T> *spec;
        int number;
        long count;
    };
    std::vector<Found> found;
    std::vector<RawOut> raw;
    const std::size_t rows = std::min(rowCount, static_cast<std::size_t>(table.rows()) - firstRow);
    for (const Column<T> &spec : layout) {
        const int number = table.column(spec.name, spec.required);
        if (number == 0) continue;
        const long count = countOf(spec.count, channels, stations);
        const std::string needs = spec.count == Count::Channels ? channelsNeed
                                  : spec.count == Count::ChannelMatrix
                                      ? "channels squared, " + channelsNeed
                                  : spec.count == Count::Stations ? "stations per row"
                                                                  : "values";
        table.checkForm(number, spec.name, spec.kind, count, needs);
        const std::size_t size = rows * static_cast<std::size_t>(count);
        void *out = nullptr;
        if (spec.doubles) {
            (target.*spec.doubles).assign(size, nan);
            out = (target.*spec.doubles).data();
        }
        if (spec.ints) {
            (target.*spec.ints).assign(size, 0);
            out = (target.*spec.ints).data();
        }
        if (spec.flags) {
            (target.*spec.flags).assign(size, 0);
            out = (target.*spec.flags).data();
        }
        Table::Raw cells;
        if (table.raw(number, cells))
            raw.push_back({out, count, cells});
        else
            found.push_back({&spec, number, count});
    }
    readRaw(table, raw, firstRow, rows);
    const long chunk = table.optimalRows();
    for (std::size_t first = 0; first < rows && !found.empty();
         first += static_cast<std::size_t>(chunk)) {
        const std::size_t n = std::min(rows - first, static_cast<std::size_t>(chunk));
        for (const Found &f : found) {
            const std::size_t offset = first * static_cast<std::size_t>(f.count);
            void *out =
                f.spec->doubles ? static_cast<void *>((target.*f.spec->doubles).data() + offset)
                : f.spec->ints  ? static_cast<void *>((target.*f.spec->ints).data() + offset)
                                : static_cast<void *>((target.*f.spec->flags).data() + offset);
            table.read(f.number, f.spec->name, f.spec->kind, f.count,
                       static_cast<long long>(firstRow + first) + 1, static_cast<long long>(n),
                       out);
        }
    }
    // Logical cells read as 0 or 1; anything else CFITSIO passes through
    // from a damaged byte counts as set.
    for (const Found &f : found)
        if (f.spec->flags)
            for (std::uint8_t &x : target.*f.spec->flags)
                x = x != 0;
}

// ---------------------------------------------------------------------------

void readTargets(const Table &table, OiFits &out) {
    TargetColumns columns;
    readColumns(table, targetColumns, columns, 0, 0, "");
    const std::size_t rows = static_cast<std::size_t>(table.rows());
    std::vector<Target> targets(rows);
    for (const Texts<Target> &t : targetTexts) {
        const int number = table.column(t.column, t.required);
        if (number == 0) continue;
        table.checkForm(number, t.column, Kind::Text, 0, "");
        std::vector<std::string> texts = table.readTexts(number, t.column);
        for (std::size_t r = 0; r < rows; ++r)
            targets[r].*t.member = std::move(texts[r]);
    }
    const auto value = [&](const std::vector<double> &v, std::size_t r) {
        return v.empty() ? nan : v[r];
    };
    for (std::size_t r = 0; r < rows; ++r) {
        Target &t = targets[r];
        t.hdu = table.number();
        t.id = columns.id[r];
        if (t.id == nullInt) table.fail("row " + std::to_string(r + 1) + ": TARGET_ID is null");
        if (const Target *other = out.target(t.id))
            table.fail("row " + std::to_string(r + 1) + ": TARGET_ID " + std::to_string(t.id) +
                       " is already used by target '" + other->name + "' (HDU " +
                       std::to_string(other->hdu) + ")");
        t.ra = columns.ra[r];
        t.dec = columns.dec[r];
        t.equinox = columns.equinox[r];
        t.raErr = value(columns.raErr, r);
        t.decErr = value(columns.decErr, r);
        t.sysVel = value(columns.sysVel, r);
        t.pmRa = value(columns.pmRa, r);
        t.pmDec = value(columns.pmDec, r);
        t.pmRaErr = value(columns.pmRaErr, r);
        t.pmDecErr = value(columns.pmDecErr, r);
        t.parallax = value(columns.parallax, r);
        t.parallaxErr = value(columns.parallaxErr, r);
        out.targets.push_back(t);
    }
}

void readArray(const Table &table, int revision, OiFits &out) {
    Array array;
    array.hdu = table.number();
    array.revision = revision;
    array.name = table.text("ARRNAME", true);
    array.frame = table.text("FRAME", false);
    array.centre = {table.number("ARRAYX"), table.number("ARRAYY"), table.number("ARRAYZ")};
    for (const Array &other : out.arrays)
        if (other.name == array.name)
            table.fail("a second OI_ARRAY named '" + array.name + "' (the first is HDU " +
                       std::to_string(other.hdu) + ")");
    ArrayColumns columns;
    readColumns(table, arrayColumns, columns, 0, 0, "");
    const std::size_t rows = static_cast<std::size_t>(table.rows());
    array.stations.resize(rows);
    for (const Texts<Station> &t : stationTexts) {
        const int number = table.column(t.column, t.required);
        if (number == 0) continue;
        table.checkForm(number, t.column, Kind::Text, 0, "");
        std::vector<std::string> texts = table.readTexts(number, t.column);
        for (std::size_t r = 0; r < rows; ++r)
            array.stations[r].*t.member = std::move(texts[r]);
    }
    for (std::size_t r = 0; r < rows; ++r) {
        Station &s = array.stations[r];
        s.index = columns.index[r];
        if (s.index == nullInt) table.fail("row " + std::to_string(r + 1) + ": STA_INDEX is null");
        const int earlier = array.find(s.index);
        if (earlier >= 0 && static_cast<std::size_t>(earlier) < r)
            table.fail("row " + std::to_string(r + 1) + ": STA_INDEX " + std::to_string(s.index) +
                       " is already station '" + array.stations[earlier].name + "' (row " +
                       std::to_string(earlier + 1) + ")");
        s.diameter = columns.diameter[r];
        s.xyz = {columns.xyz[3 * r], columns.xyz[3 * r + 1], columns.xyz[3 * r + 2]};
        s.fov = columns.fov.empty() ? nan : columns.fov[r];
    }
    out.arrays.push_back(std::move(array));
}

void readWavelength(const Table &table, int revision, OiFits &out) {
    Wavelength w;
    w.hdu = table.number();
    w.revision = revision;
    w.insname = table.text("INSNAME", true);
    for (const Wavelength &other : out.wavelengths)
        if (other.insname == w.insname)
            table.fail("a second OI_WAVELENGTH for INSNAME '" + w.insname + "' (the first is HDU " +
                       std::to_string(other.hdu) + ")");
    // With no channels the data tables would have zero values per row, so this is refused before
    // the columns are read.
    if (table.rows() == 0) table.fail("no channels (the table has no rows)");
    WavelengthColumns columns;
    readColumns(table, wavelengthColumns, columns, 0, 0, "");
    w.effWave = std::move(columns.effWave);
    w.effBand = std::move(columns.effBand);
    out.wavelengths.push_back(std::move(w));
}

// The flux column of an OI_FLUX: FLUXDATA as the standard names it, or
// FLUX as several programs write it; its unit is the file's.
void findFluxColumn(const Table &table, Flux &flux) {
    const bool standard = table.column(schema::flux::fluxData.name, false) != 0;
    const bool other = table.column(schema::flux::fluxOther.name, false) != 0;
    if (!standard && !other) table.fail("no FLUXDATA (or FLUX) column");
    flux.fluxColumn = standard ? schema::flux::fluxData.name : schema::flux::fluxOther.name;
    flux.unit = table.columnUnit(table.column(flux.fluxColumn.c_str(), true));
}

// The optional columns of a layout the table holds, whether or not its rows
// are read.
template <class T, std::size_t N>
void findOptionalColumns(const Table &table, const Column<T> (&layout)[N], T &data) {
    for (const Column<T> &spec : layout)
        if (!spec.required && table.column(spec.name, false) != 0)
            data.optionalColumns.push_back(spec.name);
}

// A data table's keywords and its links to its wavelengths and array,
// without its rows.
template <class T>
T openData(const Table &table, int revision, const std::string &extname, int stations,
           const OiFits &out) {
    T data;
    data.hdu = table.number();
    data.revision = revision;
    data.extname = extname;
    data.stationsPerRow = stations;
    data.dateObs = table.text("DATE-OBS", false);
    data.insname = table.text("INSNAME", true);
    data.arrname = table.text("ARRNAME", false);
    data.corrname = table.text("CORRNAME", false);
    if constexpr (std::is_same_v<T, Vis>) {
        data.ampType = table.text("AMPTYP", false);
        data.phiType = table.text("PHITYP", false);
    }
    if constexpr (std::is_same_v<T, Flux>) {
        data.calStat = table.text("CALSTAT", false);
        data.fov = table.number("FOV");
        data.fovType = table.text("FOVTYPE", false);
        findFluxColumn(table, data);
        // STA_INDEX names the one telescope of an uncalibrated spectrum.
        data.stationsPerRow = table.column(schema::flux::staIndex.name, false) != 0 ? 1 : 0;
    }
    for (std::size_t k = 0; k < out.wavelengths.size(); ++k)
        if (out.wavelengths[k].insname == data.insname) data.wavelength = static_cast<int>(k);
    if (data.wavelength < 0)
        table.fail("INSNAME '" + data.insname + "' has no OI_WAVELENGTH table");
    const Wavelength &w = out.wavelengths[static_cast<std::size_t>(data.wavelength)];
    data.effWave = w.effWave;
    data.effBand = w.effBand;
    data.channels = w.effWave.size();
    data.rows = static_cast<std::size_t>(table.rows());
    if (!data.arrname.empty())
        for (std::size_t k = 0; k < out.arrays.size(); ++k)
            if (out.arrays[k].name == data.arrname) data.array = static_cast<int>(k);
    return data;
}

// Reads `count` rows of a data table from row `first` (from 0) into `data`,
// opened by openData, and maps their stations.
template <class T, std::size_t N>
void readDataRows(const Table &table, const Column<T> (&layout)[N], const OiFits &out, T &data,
                  std::size_t first, std::size_t count) {
    const int stations = data.stationsPerRow;
    const Wavelength &w = out.wavelengths[static_cast<std::size_t>(data.wavelength)];
    const std::string channelsNeed = std::to_string(data.channels) +
                                     " channels in OI_WAVELENGTH '" + data.insname + "', HDU " +
                                     std::to_string(w.hdu);
    readColumns(table, layout, data, data.channels, stations, channelsNeed, first, count);
    if constexpr (std::is_same_v<T, Flux>) {
        if (data.fluxColumn == schema::flux::fluxData.name)
            readColumns(table, fluxDataColumn, data, data.channels, 1, channelsNeed, first, count);
        else
            readColumns(table, fluxOtherColumn, data, data.channels, 1, channelsNeed, first, count);
    }

    data.station.assign(data.staIndex.size(), -1);
    if (data.array >= 0) {
        const Array &array = out.arrays[static_cast<std::size_t>(data.array)];
        for (std::size_t k = 0; k < data.staIndex.size(); ++k) {
            const int index = data.staIndex[k];
            const int position = array.find(index);
            if (position < 0)
                table.fail("row " + std::to_string(first + k / stations + 1) + ": STA_INDEX " +
                           (index == nullInt ? std::string("is null")
                                             : std::to_string(index) + " is not a station") +
                           " of OI_ARRAY '" + array.name + "' (HDU " + std::to_string(array.hdu) +
                           ")");
            data.station[k] = position;
        }
    }
}

// Reads a data table and joins it to its wavelengths and array.
template <class T, std::size_t N>
void readData(const Table &table, int revision, const std::string &extname,
              const Column<T> (&layout)[N], int stations, OiFits &out, std::vector<T> &into) {
    T data = openData<T>(table, revision, extname, stations, out);
    findOptionalColumns(table, layout, data);
    readDataRows(table, layout, out, data, 0, data.rows);
    into.push_back(std::move(data));
}

void readCorr(const Table &table, int revision, bool withRows, OiFits &out) {
    Corr corr;
    corr.hdu = table.number();
    corr.revision = revision;
    corr.name = table.text("CORRNAME", true);
    for (const Corr &other : out.corr)
        if (other.name == corr.name)
            table.fail("a second OI_CORR named '" + corr.name + "' (the first is HDU " +
                       std::to_string(other.hdu) + ")");
    const double ndata = table.number("NDATA");
    if (!(ndata >= 0) || ndata != std::floor(ndata) || ndata > 1e15)
        table.fail("no NDATA keyword, or not a count");
    corr.ndata = static_cast<long long>(ndata);
    corr.rows = static_cast<std::size_t>(table.rows());
    // A stream holds an OI_CORR's keywords only: its rows may number NDATA
    // squared over two.
    if (withRows) {
        CorrColumns columns;
        readColumns(table, corrColumns, columns, 0, 0, "");
        corr.iIndx = std::move(columns.iIndx);
        corr.jIndx = std::move(columns.jIndx);
        corr.corr = std::move(columns.corr);
    }
    out.corr.push_back(std::move(corr));
}

// Rows handed over at a time when the caller leaves it to the reader: about
// 8 MiB of the table's bytes, so that a block's values stay far below the
// file's size, and whole chunks of the rows CFITSIO reads best.
std::size_t blockRowsOf(fitsfile *file, const Table &table) {
    constexpr long long blockBytes = 8 << 20;
    LONGLONG rowBytes = 0;
    int status = 0;
    if (fits_read_key_lnglng(file, "NAXIS1", &rowBytes, nullptr, &status) != 0 || rowBytes < 1) {
        fits_clear_errmsg();
        rowBytes = 1;
    }
    const long long chunk = table.optimalRows();
    const long long rows = std::max<long long>(1, blockBytes / rowBytes);
    return static_cast<std::size_t>(std::max(chunk, rows / chunk * chunk));
}

// Streams a data table: its keywords and links go into `into` with no rows
// held, its rows to `visit` in blocks, in row order.
template <class T, std::size_t N>
void streamData(fitsfile *file, const Table &table, int revision, const std::string &extname,
                const Column<T> (&layout)[N], int stations, std::size_t blockRows, OiFits &out,
                std::vector<T> &into, const std::function<void(const T &)> &visit) {
    T data = openData<T>(table, revision, extname, stations, out);
    findOptionalColumns(table, layout, data);
    into.push_back(data);
    if (!visit) return;
    const std::size_t step = blockRows > 0 ? blockRows : blockRowsOf(file, table);
    for (std::size_t first = 0; first < data.rows; first += step) {
        T block = data;
        block.firstRow = first;
        block.rows = std::min(step, data.rows - first);
        readDataRows(table, layout, out, block, first, block.rows);
        visit(block);
    }
}

OiFits readOpen(fitsfile *file, const Source &source, const Blocks *blocks = nullptr) {
    OiFits out;
    out.path = source.name;
    {
        char value[FLEN_VALUE] = {};
        int status = 0;
        if (fits_read_key(file, TSTRING, "DATE-OBS", value, nullptr, &status) == 0)
            out.dateObs = trimmed(value);
        status = 0;
        char content[FLEN_VALUE] = {};
        if (fits_read_key(file, TSTRING, "CONTENT", content, nullptr, &status) == 0 &&
            trimmed(content) == "OIFITS2")
            out.version = 2;
        fits_clear_errmsg();
    }

    // First pass: every HDU, and the tables the data tables refer to.
    long long previousEnd = 0;
    for (int number = 1;; ++number) {
        if (number > 1 && !moveTo(file, source, number, previousEnd)) break;
        previousEnd = hduEnd(file);
        Hdu hdu;
        hdu.number = number;
        if (number > 1) hdu.extname = extnameOf(file);
        int type = 0, status = 0;
        fits_get_hdu_type(file, &type, &status);
        hdu.table = type == BINARY_TBL || type == ASCII_TBL;
        if (hdu.table) {
            LONGLONG rows = 0;
            if (fits_get_num_rowsll(file, &rows, &status) == 0) hdu.rows = rows;
            fits_clear_errmsg();
        }
        const bool oi = hdu.extname.rfind("OI_", 0) == 0;
        Table table(file, source, number, hdu.extname);
        if (oi) hdu.revision = table.revision();
        // A later revision may change what a column means: it is not read
        // as if it were revision 2.
        if (oi && hdu.revision > 2)
            throw ReadError(source.name + ": HDU " + std::to_string(number) + " (" + hdu.extname +
                            "): OI_REVN " + std::to_string(hdu.revision) +
                            " is an unknown revision (this reader knows 1 and 2)");
        if (oi && hdu.revision >= 2) out.version = 2;
        out.hdus.push_back(hdu);

        if (hdu.extname == "OI_TARGET" || hdu.extname == "OI_ARRAY" ||
            hdu.extname == "OI_WAVELENGTH" || hdu.extname == "OI_CORR") {
            table.open();
            if (hdu.extname == "OI_CORR") readCorr(table, hdu.revision, blocks == nullptr, out);
            if (hdu.extname == "OI_TARGET") readTargets(table, out);
            if (hdu.extname == "OI_ARRAY") readArray(table, hdu.revision, out);
            if (hdu.extname == "OI_WAVELENGTH") readWavelength(table, hdu.revision, out);
        }
    }

    // Second pass: the data tables, now that every link can be made.
    for (const Hdu &hdu : out.hdus) {
        const bool vis = hdu.extname == "OI_VIS", vis2 = hdu.extname == "OI_VIS2",
                   t3 = hdu.extname == "OI_T3", flux = hdu.extname == "OI_FLUX";
        if (!vis && !vis2 && !t3 && !flux) continue;
        int type = 0, status = 0;
        if (fits_movabs_hdu(file, hdu.number, &type, &status) != 0)
            throw ReadError(source.name + ": HDU " + std::to_string(hdu.number) +
                            " cannot be read: " + fitsText(status));
        Table table(file, source, hdu.number, hdu.extname);
        table.open();
        if (blocks) {
            const std::size_t rows = blocks->rows;
            if (vis)
                streamData(file, table, hdu.revision, hdu.extname, visColumns, 2, rows, out,
                           out.vis, blocks->vis);
            if (vis2)
                streamData(file, table, hdu.revision, hdu.extname, vis2Columns, 2, rows, out,
                           out.vis2, blocks->vis2);
            if (t3)
                streamData(file, table, hdu.revision, hdu.extname, t3Columns, 3, rows, out, out.t3,
                           blocks->t3);
            if (flux)
                streamData(file, table, hdu.revision, hdu.extname, fluxColumns, 1, rows, out,
                           out.flux, std::function<void(const Flux &)>());
            continue;
        }
        if (vis) readData(table, hdu.revision, hdu.extname, visColumns, 2, out, out.vis);
        if (vis2) readData(table, hdu.revision, hdu.extname, vis2Columns, 2, out, out.vis2);
        if (t3) readData(table, hdu.revision, hdu.extname, t3Columns, 3, out, out.t3);
        if (flux) readData(table, hdu.revision, hdu.extname, fluxColumns, 1, out, out.flux);
    }
    return out;
}

// Opening failures: a file shorter than its first header is truncated, any
// other failure means the bytes are not FITS.
[[noreturn]] void failOpen(const Source &source, int status) {
    const std::string text = fitsText(status);
    if (source.size < 2880 && source.size > 0 && source.peek(0, 9) == "SIMPLE  =")
        throw ReadError(source.name + ": the file is truncated: the primary header is incomplete");
    throw ReadError(source.name + ": not a FITS file (" + text + ")");
}

// The reads behind read() and stream(): every fault below throws
// ReadError, turned into an Error at the boundary.
OiFits readPath(const std::string &path, const Blocks *blocks) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw ReadError(path + ": cannot open: " + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) throw ReadError(path + ": is a directory, not a FITS file");
    // A pipe or a device has no size to check the file's blocks against,
    // and may never end (/dev/zero).
    if (!S_ISREG(st.st_mode))
        throw ReadError(path + ": cannot read: it is not a regular file (a pipe or a device)");
    Source source;
    source.name = path;
    source.size = static_cast<long long>(st.st_size);
    std::shared_ptr<std::FILE> bytes(std::fopen(path.c_str(), "rb"), [](std::FILE *f) {
        if (f) std::fclose(f);
    });
    if (!bytes) throw ReadError(path + ": cannot open: " + std::strerror(errno));
    source.peek = [bytes](long long offset, std::size_t count) {
        std::string out(count, '\0');
        if (std::fseek(bytes.get(), static_cast<long>(offset), SEEK_SET) != 0) return std::string();
        out.resize(std::fread(&out[0], 1, count, bytes.get()));
        return out;
    };
    // A descriptor of its own for the rows read past CFITSIO: pread keeps no
    // position, so that threads read at once.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) throw ReadError(path + ": cannot open: " + std::strerror(errno));
    std::shared_ptr<const int> rows(new int(descriptor), [](const int *fd) {
        ::close(*fd);
        delete fd;
    });
    source.readAt = [rows](long long offset, std::size_t count, void *into) {
        auto *out = static_cast<char *>(into);
        while (count > 0) {
            const ssize_t got = ::pread(*rows, out, count, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            out += got;
            offset += got;
            count -= static_cast<std::size_t>(got);
        }
        return true;
    };
    checkHeaders(source);
    fitsfile *raw = nullptr;
    int status = 0;
    // The disk-file opener takes the name literally: no CFITSIO filename
    // syntax ([ext], filters, compression suffixes) is applied to it.
    if (fits_open_diskfile(&raw, path.c_str(), READONLY, &status) != 0) {
        if (raw) {
            int ignored = 0;
            fits_close_file(raw, &ignored);
        }
        failOpen(source, status);
    }
    FitsHandle file(raw);
    return readOpen(file.get(), source, blocks);
}

OiFits readOifits(const std::string &path) {
    return readPath(path, nullptr);
}

OiFits readOifits(const std::string &name, const void *data, std::size_t size) {
    Source source;
    source.name = name;
    source.size = static_cast<long long>(size);
    source.peek = [data, size](long long offset, std::size_t count) {
        if (offset < 0 || static_cast<std::size_t>(offset) >= size) return std::string();
        count = std::min(count, size - static_cast<std::size_t>(offset));
        return std::string(static_cast<const char *>(data) + offset, count);
    };
    source.readAt = [data, size](long long offset, std::size_t count, void *into) {
        if (offset < 0 || static_cast<std::size_t>(offset) > size ||
            count > size - static_cast<std::size_t>(offset))
            return false;
        std::memcpy(into, static_cast<const char *>(data) + offset, count);
        return true;
    };
    if (size == 0) throw ReadError(name + ": not a FITS file (the file is empty)");
    checkHeaders(source);
    // CFITSIO reads whole 2880-byte blocks; a file cut short of its last
    // block's padding would let it read past the caller's bytes, so it reads
    // a copy padded with zeros. The truncation checks use the true size.
    std::vector<char> padded((size + 2879) / 2880 * 2880, '\0');
    std::memcpy(padded.data(), data, size);
    fitsfile *raw = nullptr;
    int status = 0;
    void *memory = padded.data();
    std::size_t memorySize = padded.size();
    if (fits_open_memfile(&raw, name.c_str(), READONLY, &memory, &memorySize, 0, nullptr,
                          &status) != 0) {
        if (raw) {
            int ignored = 0;
            fits_close_file(raw, &ignored);
        }
        failOpen(source, status);
    }
    FitsHandle file(raw);
    return readOpen(file.get(), source);
}

} // namespace

// The reader's boundary: what it throws inside becomes an Error here.
Result<OiFits> read(const std::string &path) {
    try {
        return readOifits(path);
    } catch (const ReadError &e) {
        return Error{e.what()};
    }
}

Result<OiFits> read(const std::string &name, const void *data, std::size_t size) {
    try {
        return readOifits(name, data, size);
    } catch (const ReadError &e) {
        return Error{e.what()};
    }
}

Result<OiFits> stream(const std::string &path, const Blocks &blocks) {
    try {
        return readPath(path, &blocks);
    } catch (const ReadError &e) {
        return Error{e.what()};
    }
}

} // namespace mirvo::oifits
