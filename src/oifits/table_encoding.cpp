// Binary-table writing: messages, keywords, the two sinks and table
// creation.

#include "oifits/table_encoding.h"

#include "noise/vector_clones.h"
#include "oifits/messages.h"

#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace mirvo {

// Writes FITS binary tables through CFITSIO in two ways: as whole rows encoded in memory and
// written as one block of bytes, or column by column. OpenTable::create makes the table, derives
// the row layout from the column forms and decides whether rows can be encoded. Then startImage
// hands out a sink, the puts fill its image, finish() tells whether the image is usable, and
// writeImage writes it. A batch holding a value the image can't take makes finish() return false,
// which leaves it to the column sink. The tables share one file handle with one current HDU, so
// select() has to precede writing.
void reportStep(char *errMsg, const char *function, const char *label, int status) {
    char statusText[FLEN_STATUS] = {};
    fits_get_errstatus(status, statusText);
    // The first snprintf only measures, so the line on stderr is whole whatever its length; only
    // the copy in errMsg is cut to the size of ErrorMessage.
    const int length =
        std::snprintf(nullptr, 0, writer_text::stepLine, function, label, statusText);
    std::string line(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    // The size + 1 makes room for the terminator, which lands on the string's own closing null.
    std::snprintf(line.data(), line.size() + 1, writer_text::stepLine, function, label, statusText);
    std::fprintf(stderr, "%s\n", line.c_str());
    if (errMsg != nullptr) std::snprintf(errMsg, sizeof(ErrorMessage), "%s", line.c_str());
}

// Unlike reportStep this prints nothing to stderr, so with a null errMsg the failure shows only in
// what the caller returns.
void reportCannotOverwrite(char *errMsg, const char *path) {
    if (errMsg != nullptr)
        std::snprintf(errMsg, sizeof(ErrorMessage), writer_text::cannotOverwriteLine,
                      writer_text::saveFunction, path);
}

// The keywords go to the current HDU in list order. The first failure is reported under the
// keyword's name and ends the loop; those already written stay in the header.
bool writeKeywords(fitsfile *file, const std::vector<Keyword> &keywords, int version,
                   const char *function, char *errMsg) {
    for (const Keyword &keyword : keywords) {
        // A keyword of version 1 alone has the bits 0b010; version 2 tests 0b100, finds 0 and
        // skips it.
        if (!inVersion(keyword.versions, version)) continue;
        int status = 0;
        std::visit(
            [&](const auto &value) {
                using T = std::decay_t<decltype(value)>;
                // CFITSIO takes the value through a non-const pointer, hence the local copies of
                // the numbers and the cast for the text.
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
        // The unit is put into the comment of a keyword that already exists, so this follows the
        // write. CFITSIO calls return at once when status is already set, so one check serves
        // both.
        if (keyword.unit != nullptr) fits_write_key_unit(file, keyword.name, keyword.unit, &status);
        if (status != 0) {
            reportStep(errMsg, function, keyword.name, status);
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------- row image

namespace {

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
    // 'J' ends up here as well as 'A', so a table with a 32-bit integer column is not encoded as
    // row images either.
    default:
        return 0;
    }
}

// The bits of an element as a big-endian file stores them.
inline std::uint16_t bigEndian(std::uint16_t bits) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return bits;
#else
    // On a little-endian host 0x0102 lies in memory as 02 01; swapped, it is stored as 01 02, the
    // order FITS requires.
    return __builtin_bswap16(bits);
#endif
}
inline std::uint32_t bigEndian(std::uint32_t bits) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return bits;
#else
    return __builtin_bswap32(bits);
#endif
}
inline std::uint64_t bigEndian(std::uint64_t bits) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return bits;
#else
    return __builtin_bswap64(bits);
#endif
}

// The element's bits in a cell of type D, E or I, before the byte order.
template <class T> std::uint64_t doubleBits(T value) {
    // Widening a float or an int to double is exact, so the cell holds the same value. The memcpy
    // reads the bits without breaking the aliasing rules.
    const double widened = static_cast<double>(value);
    std::uint64_t bits;
    std::memcpy(&bits, &widened, sizeof bits);
    return bits;
}

inline std::uint32_t floatBits(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

template <class T> std::uint16_t shortBits(T value) {
    // The value must already fit 16 bits, which encode() checks for the whole batch; -2 becomes
    // 0xFFFE.
    return static_cast<std::uint16_t>(static_cast<std::int16_t>(value));
}

// The cells of one column: `perRow` elements for each of `count` rows,
// stored at `cells` and every `rowLength` bytes after. A loop without
// branches, which the compiler vectorises: the element's bits, all bits set
// where it equals the null (the FITS null of a floating-point cell as
// CFITSIO writes it), swapped and stored.
template <class Bits, class T, class ToBits>
inline void storeCells(const T *values, std::size_t count, std::size_t perRow, unsigned char *cells,
                       std::size_t rowLength, const T *null, ToBits toBits) {
    // The loop is instantiated once with and once without the null test, so the choice is made
    // once per column and not per element.
    const auto rows = [&](auto bitsOf) {
        for (std::size_t k = 0; k < count; ++k) {
            unsigned char *row = cells + k * rowLength;
            const T *elements = values + k * perRow;
            for (std::size_t j = 0; j < perRow; ++j) {
                const Bits stored = bigEndian(bitsOf(elements[j]));
                std::memcpy(row + j * sizeof(Bits), &stored, sizeof(Bits));
            }
        }
    };
    if (null == nullptr) {
        rows(toBits);
        return;
    }
    const T nullValue = *null;
    rows([&](T value) {
        // On a match 0 - 1 gives all bits set, which is a NaN and reads the same after the byte
        // swap; otherwise 0 - 0 leaves the bits alone. A NaN equals nothing, so it is kept as it
        // came.
        return static_cast<Bits>(toBits(value) | (Bits{0} - static_cast<Bits>(value == nullValue)));
    });
}

// The kinds of cell the tables are made of, each also compiled for wider
// vectors: the same bits whatever the instructions.
MIRVO_VECTOR_CLONES void storeDoubleCells(const double *values, std::size_t count,
                                          std::size_t perRow, unsigned char *cells,
                                          std::size_t rowLength, const double *null) {
    storeCells<std::uint64_t>(values, count, perRow, cells, rowLength, null,
                              [](double v) { return doubleBits(v); });
}

MIRVO_VECTOR_CLONES void storeFloatCells(const float *values, std::size_t count, std::size_t perRow,
                                         unsigned char *cells, std::size_t rowLength,
                                         const float *null) {
    storeCells<std::uint32_t>(values, count, perRow, cells, rowLength, null,
                              [](float v) { return floatBits(v); });
}

MIRVO_VECTOR_CLONES void storeShortCells(const int *values, std::size_t count, std::size_t perRow,
                                         unsigned char *cells, std::size_t rowLength) {
    storeCells<std::uint16_t>(values, count, perRow, cells, rowLength,
                              static_cast<const int *>(nullptr),
                              [](int v) { return shortBits(v); });
}

} // namespace

// Memory is replaced only when it must grow, and is neither cleared nor carried over: the bytes
// are those of an earlier batch or undefined until written. Growing invalidates pointers returned
// before.
unsigned char *RowImage::reserve(std::size_t size) {
    if (size > capacity_) {
        bytes_.reset(new unsigned char[size]);
        capacity_ = size;
    }
    size_ = size;
    return bytes_.get();
}

// Begins a batch of count rows and forgets the previous one's failure and covered ranges. The sink
// keeps a pointer into the image, so the image must not be reserved anew until the batch is done.
void RowImageSink::start(RowImage &image, std::size_t rowLength, LONGLONG count) {
    image_ = image.reserve(static_cast<std::size_t>(count) * rowLength);
    rowLength_ = rowLength;
    count_ = count;
    encoded_ = true;
    covered_.clear();
}

// Zeroes the bytes of each row that no column covered, since reserve() leaves them undefined. With
// ranges [0, 2) and [10, 18) in a row of 20 bytes, the gaps are [2, 10) and [18, 20). Returns
// false, with the image left as it is, when a column could not be encoded.
bool RowImageSink::finish() {
    if (!encoded_) return false;
    // Columns may be put in any order; the scan below needs the ranges by their start.
    std::sort(covered_.begin(), covered_.end());
    std::vector<std::pair<std::size_t, std::size_t>> gaps;
    std::size_t end = 0;
    for (const auto &[from, to] : covered_) {
        if (from > end) gaps.emplace_back(end, from);
        // The maximum keeps end from moving back when a range lies inside an earlier one.
        end = std::max(end, to);
    }
    if (end < rowLength_) gaps.emplace_back(end, rowLength_);
    if (gaps.empty()) return true;
    for (LONGLONG k = 0; k < count_; ++k) {
        unsigned char *row = image_ + static_cast<std::size_t>(k) * rowLength_;
        for (const auto &[from, to] : gaps)
            std::memset(row + from, 0, to - from);
    }
    return true;
}

template <class Bits, class T, class ToBits>
void RowImageSink::encodeWith(const T *values, LONGLONG perRow, const T *null, ToBits toBits) {
    cover(static_cast<std::size_t>(perRow) * sizeof(Bits));
    unsigned char *cells = image_ + offset_;
    const auto count = static_cast<std::size_t>(count_);
    const auto elements = static_cast<std::size_t>(perRow);
    if constexpr (std::is_same_v<Bits, std::uint64_t> && std::is_same_v<T, double>)
        storeDoubleCells(values, count, elements, cells, rowLength_, null);
    else if constexpr (std::is_same_v<Bits, std::uint32_t> && std::is_same_v<T, float>)
        storeFloatCells(values, count, elements, cells, rowLength_, null);
    else if constexpr (std::is_same_v<Bits, std::uint16_t> && std::is_same_v<T, int>)
        storeShortCells(values, count, elements, cells, rowLength_);
    else
        storeCells<Bits>(values, count, elements, cells, rowLength_, null, toBits);
}

// IEEE big-endian for D and E (NaNs keep their bits), 16-bit integers for I;
// a float goes to E only and an int to I only, as CFITSIO would refuse
// nothing else that the tables hold. A value beyond 16 bits leaves the batch
// unencoded, so that CFITSIO reports it.
template <class T> void RowImageSink::encode(const T *values, LONGLONG perRow, const T *null) {
    switch (type_) {
    case 'D':
        encodeWith<std::uint64_t>(values, perRow, null, [](T v) { return doubleBits(v); });
        return;
    case 'E':
        if constexpr (std::is_same_v<T, float>) {
            encodeWith<std::uint32_t>(values, perRow, null, [](float v) { return floatBits(v); });
            return;
        }
        // A double meant for an E cell gets here and leaves the batch unencoded.
        break;
    case 'I':
        if constexpr (std::is_integral_v<T>) {
            const T *end = values + count_ * perRow;
            // The whole batch is checked before a cell is stored: 40000 would otherwise wrap to
            // -25536.
            if (std::any_of(values, end, [](T v) { return v < -32768 || v > 32767; })) break;
            encodeWith<std::uint16_t>(values, perRow, null, [](T v) { return shortBits(v); });
            return;
        }
        break;
    default:
        break;
    }
    // One such column spoils the whole batch: the flag stays false until the next start().
    encoded_ = false;
}

void RowImageSink::put(const int *values, LONGLONG perRow) {
    encode<int>(values, perRow, nullptr);
}
void RowImageSink::put(const float *values, LONGLONG perRow, const float *null) {
    encode(values, perRow, null);
}
void RowImageSink::put(const double *values, LONGLONG perRow, const double *null) {
    encode(values, perRow, null);
}

// FITS stores a logical as the letter T or F, so a flag of 1 and one of 2 both give T. With perRow
// 3, row 1 reads values[3] to values[5].
void RowImageSink::putLogicals(const char *values, LONGLONG perRow) {
    cover(static_cast<std::size_t>(perRow));
    for (LONGLONG k = 0; k < count_; ++k) {
        unsigned char *cell = image_ + static_cast<std::size_t>(k) * rowLength_ + offset_;
        for (LONGLONG j = 0; j < perRow; ++j)
            cell[j] = values[k * perRow + j] != 0 ? 'T' : 'F';
    }
}

void RowImageSink::putTexts(char *const *) {
    encoded_ = false;
}

// ---------------------------------------------------------------- CFITSIO columns

void FitsColumnSink::put(const int *values, LONGLONG perRow) {
    fits_write_col(file_, TINT, column_, row_, 1, count_ * perRow, const_cast<int *>(values),
                   &status);
}

void FitsColumnSink::put(const float *values, LONGLONG perRow, const float *null) {
    float *cells = const_cast<float *>(values);
    if (null == nullptr) {
        fits_write_col(file_, TFLOAT, column_, row_, 1, count_ * perRow, cells, &status);
        return;
    }
    float nullValue = *null;
    // CFITSIO compares each element with the null and writes a NaN to a floating-point column
    // where they are equal.
    fits_write_colnull(file_, TFLOAT, column_, row_, 1, count_ * perRow, cells, &nullValue,
                       &status);
}

void FitsColumnSink::put(const double *values, LONGLONG perRow, const double *null) {
    double *cells = const_cast<double *>(values);
    if (null == nullptr) {
        fits_write_col(file_, TDOUBLE, column_, row_, 1, count_ * perRow, cells, &status);
        return;
    }
    double nullValue = *null;
    fits_write_colnull(file_, TDOUBLE, column_, row_, 1, count_ * perRow, cells, &nullValue,
                       &status);
}

void FitsColumnSink::putLogicals(const char *values, LONGLONG perRow) {
    fits_write_col(file_, TLOGICAL, column_, row_, 1, count_ * perRow, const_cast<char *>(values),
                   &status);
}

void FitsColumnSink::putTexts(char *const *texts) {
    // For TSTRING the count is of strings, one for each row, and not of characters.
    fits_write_col(file_, TSTRING, column_, row_, 1, count_, const_cast<char **>(texts), &status);
}

// ---------------------------------------------------------------- tables

namespace {

// Row images of this size go out in one write, which CFITSIO passes
// straight to the file; small enough to stay in cache while the kernel
// copies them.
std::atomic<std::size_t> imageBytes{std::size_t{512} << 10};

} // namespace

// Returns the previous size. Tables already created keep their batch size, which create() fixes.
std::size_t setRowImageBytes(std::size_t bytes) {
    return imageBytes.exchange(bytes);
}

// Meant to run once per object, as it appends to the layout members. A failure after the table's
// creation leaves the HDU in the file; on success that HDU is the current one.
CompletionStatus OpenTable::create(fitsfile *file, const TableHeader &header, int nbWlen,
                                   const std::vector<Keyword> &keywords, char *errMsg) {
    file_ = file;
    const int nbColumns = static_cast<int>(header.names.size());
    std::vector<std::string> forms;
    for (const char *form : header.forms) {
        if (form[0] == '?' && form[1] == '?') {
            char expanded[32];
            std::snprintf(expanded, sizeof expanded, "%lld%s",
                          static_cast<long long>(nbWlen) * nbWlen, form + 2);
            forms.emplace_back(expanded);
        } else if (form[0] == '?') {
            char expanded[32];
            std::snprintf(expanded, sizeof expanded, "%d%s", nbWlen, form + 1);
            forms.emplace_back(expanded);
        } else {
            forms.emplace_back(form);
        }
    }
    // These point into the strings of forms, which must not grow from here on: a reallocation
    // could move the characters.
    std::vector<char *> names, formTexts, units;
    for (int c = 0; c < nbColumns; ++c) {
        names.push_back(const_cast<char *>(header.names[c]));
        formTexts.push_back(forms[c].data());
        units.push_back(const_cast<char *>(header.units[c]));
    }

    int status = 0;
    fits_create_tbl(file, BINARY_TBL, header.declaredRows, nbColumns, names.data(),
                    formTexts.data(), units.data(), header.extname, &status);
    if (status != 0) {
        reportStep(errMsg, header.function, header.createLabel, status);
        return mirvoFAILURE;
    }
    fits_get_hdu_num(file, &hdu_);
    layoutColumns_ = header.layoutColumns;
    // A channel-by-channel matrix says its shape.
    for (int c = 0; c < nbColumns && status == 0; ++c) {
        const char *form = header.forms[c];
        if (form[0] != '?' || form[1] != '?' || nbWlen < 1) continue;
        long axes[2] = {nbWlen, nbWlen};
        fits_write_tdim(file, c + 1, 2, axes, &status);
    }
    if (status != 0) {
        reportStep(errMsg, header.function, header.createLabel, status);
        return mirvoFAILURE;
    }
    if (!writeKeywords(file, keywords, header.version, header.function, errMsg))
        return mirvoFAILURE;

    // The row layout, from the forms: repeat count and type letter.
    encodable_ = true;
    // Forms "I", "D" and "2I" give offsets 0, 2 and 10 and a row of 14 bytes. A form without
    // digits has repeat 1 and leaves end null, so its type is its first character.
    for (const std::string &form : forms) {
        char *end = nullptr;
        const long repeat = std::isdigit(static_cast<unsigned char>(form[0]))
                                ? std::strtol(form.c_str(), &end, 10)
                                : 1;
        const char type = end != nullptr ? *end : form[0];
        encodable_ = encodable_ && elementSize(type) > 0;
        offsets_.push_back(rowLength_);
        types_.push_back(type);
        rowLength_ += static_cast<std::size_t>(repeat) * elementSize(type);
    }
    LONGLONG naxis1 = 0;
    fits_read_key(file, TLONGLONG, "NAXIS1", &naxis1, nullptr, &status);
    // The computed length must agree with CFITSIO's NAXIS1, or cells would land at wrong offsets.
    // A mismatch or unreadable keyword is no failure: the table is written by columns, hence the
    // status reset.
    encodable_ =
        encodable_ && status == 0 && rowLength_ > 0 && naxis1 == static_cast<LONGLONG>(rowLength_);
    status = 0;

    if (encodable_) {
        // Rows of 14 bytes at the default 512 KiB give batches of 37449 rows; a row longer than
        // that still gives 1.
        batchRows_ = static_cast<LONGLONG>(std::max<std::size_t>(1, imageBytes / rowLength_));
    } else {
        long rows = 0;
        fits_get_rowsize(file, &rows, &status);
        // CFITSIO's own advice on how many rows to write at a time, or 1 if it gives none.
        batchRows_ = status != 0 || rows < 1 ? 1 : rows;
    }
    return mirvoSUCCESS;
}

// Makes this table the file's current HDU, moving only if another one is. Returns the CFITSIO
// status, 0 on success.
int OpenTable::select() const {
    int status = 0;
    int current = 0;
    fits_get_hdu_num(file_, &current);
    if (current != hdu_) fits_movabs_hdu(file_, hdu_, nullptr, &status);
    return status;
}

int encodingThreads() {
    // hardware_concurrency() may return 0 when the number is unknown, which becomes 1; 64 becomes
    // 8.
    return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
}

// Only ever grows. Resizing can move the encoders and so invalidate sinks handed out by
// startImage(), so call it before any encoding begins.
void OpenTable::prepareEncoders(int count) {
    if (encoders_.size() < static_cast<std::size_t>(count))
        encoders_.resize(static_cast<std::size_t>(count));
}

// Each encoder has its own image and sink, so different values of e can be filled at the same
// time. The same e must not be restarted before its image is written.
RowImageSink &OpenTable::startImage(int e, LONGLONG count) {
    Encoder &encoder = encoders_[static_cast<std::size_t>(e)];
    encoder.sink.start(encoder.image, rowLength_, count);
    return encoder.sink;
}

// Writes the rows of the last startImage() from row (1-based) on, in the current HDU. The byte
// count runs across row ends: 100 rows of 14 bytes at row 201 are 1400 bytes and fill rows 201 to
// 300. Call it only after the sink's finish() returned true.
int OpenTable::writeImage(int e, LONGLONG row) {
    const RowImage &image = encoders_[static_cast<std::size_t>(e)].image;
    int status = 0;
    fits_write_tblbytes(file_, row, 1, static_cast<LONGLONG>(image.size()),
                        const_cast<unsigned char *>(image.data()), &status);
    return status;
}

} // namespace mirvo
