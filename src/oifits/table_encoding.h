// Binary-table writing for the OIFITS writer: keywords, the cell kinds the
// tables are made of, and the loop that creates a table and writes its rows.
//
// A table is a list of columns (name, form, unit, the label its failures
// report, and how its cells are taken from a source of rows). Each cell kind
// gathers the cells of one column for a batch of rows and hands them to a
// sink. Two sinks exist: the row image, which encodes the cells exactly as
// CFITSIO stores them into whole rows that go to the file as bytes, and the
// column sink, which hands them to CFITSIO's column writes. Tables of
// numbers and logicals go through the row image, tables with text columns
// (and any batch holding a value that does not fit its column) through the
// column sink. The file's bytes do not depend on the sink.
#ifndef MIRVO_OIFITS_TABLE_ENCODING_H
#define MIRVO_OIFITS_TABLE_ENCODING_H

#include "mirvo/types.h"
#include "oifits/schema.h"
#include "parallel/in_parts.h"
#include "parallel/pool.h"

#include <fitsio.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace mirvo {

// Null value of the double columns; its single-precision twin holds -1e10
// exactly and serves the float columns.
constexpr double nullDouble = BlankValue;
constexpr float nullFloat = static_cast<float>(BlankValue);

// ---------------------------------------------------------------- messages

// The one place that forms "<function>(): <label> - <status text>": printed
// with a line end, stored without. A later report replaces the stored line.
void reportStep(char *errMsg, const char *function, const char *label, int status);

// The only failure that is stored without being printed.
void reportCannotOverwrite(char *errMsg, const char *path);

// A text field, read up to its NUL or to the end of its array, whichever
// comes first: full-width fields carry no terminator.
template <std::size_t N> std::string boundedText(const char (&field)[N], std::size_t limit = N) {
    return std::string(field, strnlen(field, std::min(N, limit)));
}

// ---------------------------------------------------------------- keywords

struct Keyword {
    const char *name; // also the label of its failure
    std::variant<int, double, std::string> value;
    const char *comment;
    const char *unit; // null: no key unit
    Versions versions = everyVersion;
};

// Writes the keywords of `version` into the current header; the first
// failure is reported under `function` and ends the list.
bool writeKeywords(fitsfile *file, const std::vector<Keyword> &keywords, int version,
                   const char *function, char *errMsg);

// ---------------------------------------------------------------- sinks

// Where the cells of one column go for a batch of rows: `perRow` elements
// for each row of the batch, row after row. A null, where given, is the
// value stored as the FITS null.
class CellSink {
  public:
    virtual void put(const int *values, LONGLONG perRow) = 0;
    virtual void put(const float *values, LONGLONG perRow, const float *null) = 0;
    virtual void put(const double *values, LONGLONG perRow, const double *null) = 0;
    // Zero is false, anything else true.
    virtual void putLogicals(const char *values, LONGLONG perRow) = 0;
    // One NUL-terminated text per row.
    virtual void putTexts(char *const *texts) = 0;

  protected:
    ~CellSink() = default;
};

// The bytes of a row image. They are left as they are when it grows or is
// reused: the sink writes every byte of its rows.
class RowImage {
  public:
    // Room for `size` bytes, which become the image.
    unsigned char *reserve(std::size_t size);
    const unsigned char *data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }

  private:
    std::unique_ptr<unsigned char[]> bytes_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Encodes the cells into whole rows as CFITSIO would store them: IEEE
// big-endian for D and E (NaNs keep their bits), 16-bit integers for I, 'T'
// and 'F' for L, all bits set for a null float or double. A cell it cannot
// encode (a text, a value beyond its column) makes the batch unencoded.
class RowImageSink final : public CellSink {
  public:
    // `count` rows of `rowLength` bytes, to be filled by the columns.
    void start(RowImage &image, std::size_t rowLength, LONGLONG count);
    // Zeroes the bytes no column wrote (cells a table leaves unwritten are
    // zero, as in a table CFITSIO extends); true when the batch is encoded.
    bool finish();
    // The column receiving the next cells: its offset within a row and its
    // TFORM type letter.
    void select(std::size_t offset, char type) {
        offset_ = offset;
        type_ = type;
    }
    bool encoded() const { return encoded_; }

    void put(const int *values, LONGLONG perRow) override;
    void put(const float *values, LONGLONG perRow, const float *null) override;
    void put(const double *values, LONGLONG perRow, const double *null) override;
    void putLogicals(const char *values, LONGLONG perRow) override;
    void putTexts(char *const *texts) override;

  private:
    template <class T> void encode(const T *values, LONGLONG perRow, const T *null);
    template <class Bits, class T, class ToBits>
    void encodeWith(const T *values, LONGLONG perRow, const T *null, ToBits toBits);

    // Records that the selected column's cells, `bytes` of each row, are
    // written.
    void cover(std::size_t bytes) { covered_.emplace_back(offset_, offset_ + bytes); }

    unsigned char *image_ = nullptr;
    std::size_t rowLength_ = 0;
    LONGLONG count_ = 0;
    std::size_t offset_ = 0;
    char type_ = 0;
    bool encoded_ = true;
    // Byte ranges of a row the columns wrote, in every row of the batch.
    std::vector<std::pair<std::size_t, std::size_t>> covered_;
};

// Hands the cells to CFITSIO, one call per column and batch, at the file
// rows row .. row + count - 1 (1-based). The first failure's status stays in
// `status`; later cells are not written.
class FitsColumnSink final : public CellSink {
  public:
    FitsColumnSink(fitsfile *file, LONGLONG row, LONGLONG count)
        : file_(file), row_(row), count_(count) {}
    void select(int column) { column_ = column; }
    int status = 0;

    void put(const int *values, LONGLONG perRow) override;
    void put(const float *values, LONGLONG perRow, const float *null) override;
    void put(const double *values, LONGLONG perRow, const double *null) override;
    void putLogicals(const char *values, LONGLONG perRow) override;
    void putTexts(char *const *texts) override;

  private:
    fitsfile *file_;
    LONGLONG row_;
    LONGLONG count_;
    int column_ = 1;
};

// ---------------------------------------------------------------- cell kinds

// Working buffers shared by the columns of one table.
struct Scratch {
    std::vector<int> ints;
    std::vector<float> floats;
    std::vector<double> doubles;
    std::vector<char> bytes;
    std::vector<char *> texts;
};

template <class T> std::vector<T> &buffer(Scratch &scratch);
template <> inline std::vector<int> &buffer<int>(Scratch &scratch) {
    return scratch.ints;
}
template <> inline std::vector<float> &buffer<float>(Scratch &scratch) {
    return scratch.floats;
}
template <> inline std::vector<double> &buffer<double>(Scratch &scratch) {
    return scratch.doubles;
}

// Room for `count` elements of a working buffer. The buffer only grows: the
// columns of a table take turns with buffers of different sizes, and a
// vector resized up again would zero what is about to be overwritten.
template <class T> T *room(std::vector<T> &values, std::size_t count) {
    if (values.size() < count) values.resize(count);
    return values.data();
}

// The cells of one column for the source's rows first .. first + count - 1.
struct Batch {
    LONGLONG first;  // source index of the batch's first row
    LONGLONG count;  // rows
    LONGLONG nbWlen; // elements of a per-channel cell
    Scratch &scratch;
    CellSink &sink;
};

// A column of the schema, the label of its failure and how its cells come
// from the rows.
template <class Source> struct Column {
    schema::Column spec;
    const char *label;
    void (*write)(Batch &, const Source &);
};

// One value per row, gathered from the rows' sources.
template <class T, class Get> void writeValues(Batch &b, Get value) {
    T *values = room(buffer<T>(b.scratch), static_cast<std::size_t>(b.count));
    for (LONGLONG k = 0; k < b.count; ++k)
        values[k] = value(b.first + k);
    if constexpr (std::is_same_v<T, int>)
        b.sink.put(values, 1);
    else
        b.sink.put(values, 1, nullptr);
}

// Like writeValues, with BlankValue as the null value.
template <class T, class Get> void writeNullableValues(Batch &b, Get value) {
    const T null = std::is_same_v<T, float> ? nullFloat : nullDouble;
    T *values = room(buffer<T>(b.scratch), static_cast<std::size_t>(b.count));
    for (LONGLONG k = 0; k < b.count; ++k)
        values[k] = value(b.first + k);
    b.sink.put(values, 1, &null);
}

// A fixed-size array per row (STAXYZ, STA_INDEX).
template <class T, std::size_t N, class Entry>
void writeFixedArrays(Batch &b, const Entry *table, T (Entry::*field)[N]) {
    T *values = room(buffer<T>(b.scratch), static_cast<std::size_t>(b.count) * N);
    for (LONGLONG k = 0; k < b.count; ++k)
        std::copy_n(table[b.first + k].*field, N, values + k * N);
    if constexpr (std::is_same_v<T, int>)
        b.sink.put(values, N);
    else
        b.sink.put(values, N, nullptr);
}

// Text cells, each read no further than its field.
template <class Get> void writeTexts(Batch &b, std::size_t width, Get text) {
    b.scratch.bytes.assign(static_cast<std::size_t>(b.count) * (width + 1), '\0');
    b.scratch.texts.resize(static_cast<std::size_t>(b.count));
    for (LONGLONG k = 0; k < b.count; ++k) {
        char *cell = b.scratch.bytes.data() + k * (width + 1);
        const char *source = text(b.first + k);
        std::memcpy(cell, source, strnlen(source, width));
        b.scratch.texts[k] = cell;
    }
    b.sink.putTexts(b.scratch.texts.data());
}

// Per-channel doubles transformed element by element, null BlankValue.
template <class Entry, class Transform>
void writeConvertedChannels(Batch &b, const Entry *table, double *Entry::*field,
                            Transform transform) {
    if (b.nbWlen < 1) return;
    double *values = room(b.scratch.doubles, static_cast<std::size_t>(b.count * b.nbWlen));
    for (LONGLONG k = 0; k < b.count; ++k) {
        const double *source = table[b.first + k].*field;
        double *target = values + k * b.nbWlen;
        for (LONGLONG c = 0; c < b.nbWlen; ++c)
            target[c] = transform(source[c]);
    }
    b.sink.put(values, b.nbWlen, &nullDouble);
}

inline double unchanged(double value) {
    return value;
}

// Per-channel doubles straight from the record, null BlankValue.
template <class Entry> void writeChannels(Batch &b, const Entry *table, double *Entry::*field) {
    writeConvertedChannels(b, table, field, unchanged);
}

// Amplitude columns whose values are never measured: the record's channels
// are blanked first, then written, so every cell is null.
template <class Entry> void writeBlankedChannels(Batch &b, Entry *table, double *Entry::*field) {
    if (b.nbWlen < 1) return;
    for (LONGLONG k = 0; k < b.count; ++k)
        std::fill_n(table[b.first + k].*field, b.nbWlen, BlankValue);
    writeChannels(b, table, field);
}

// Flags as logicals: only the low-order byte of each flag counts, so 256 is
// written as false.
template <class Entry> void writeFlags(Batch &b, const Entry *table, int *Entry::*field) {
    if (b.nbWlen < 1) return;
    char *bytes = room(b.scratch.bytes, static_cast<std::size_t>(b.count * b.nbWlen));
    for (LONGLONG k = 0; k < b.count; ++k) {
        const int *flags = table[b.first + k].*field;
        char *target = bytes + k * b.nbWlen;
        for (LONGLONG c = 0; c < b.nbWlen; ++c)
            target[c] = (flags[c] & 0xff) != 0 ? 1 : 0;
    }
    b.sink.putLogicals(bytes, b.nbWlen);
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

// What creating a table needs to know of its columns: those of one OIFITS
// version, each with its index in the layout.
struct TableHeader {
    const char *function;
    const char *extname;
    const char *createLabel;
    LONGLONG declaredRows;
    int version;
    std::vector<int> layoutColumns;
    std::vector<const char *> names;
    std::vector<const char *> forms;
    std::vector<const char *> units;
};

// A table created in the file with its keywords, its row layout and the
// buffers its batches reuse. Rows are written into it at any position of
// its declared rows, or just past its last row.
class OpenTable {
  public:
    // Creates the table as the file's next HDU and writes its keywords; a
    // failure is reported under the header's function.
    CompletionStatus create(fitsfile *file, const TableHeader &header, int nbWlen,
                            const std::vector<Keyword> &keywords, char *errMsg);

    fitsfile *file() const { return file_; }
    int hdu() const { return hdu_; }
    // Makes the table the file's current HDU.
    int select() const;
    // Rows per batch.
    LONGLONG batchRows() const { return batchRows_; }
    // The table's columns, each given by its index in the layout.
    int columnCount() const { return static_cast<int>(layoutColumns_.size()); }
    int layoutColumn(int column) const { return layoutColumns_[column]; }
    // Bytes of a row of a table of numbers and logicals.
    LONGLONG rowBytes() const { return static_cast<LONGLONG>(rowLength_); }

    // Row images are encoded by up to `count` encoders at the same time,
    // each with its buffers.
    void prepareEncoders(int count);
    // Encoder e's row image of `count` rows, to be filled through the sink.
    RowImageSink &startImage(int e, LONGLONG count);
    Scratch &encoderScratch(int e) { return encoders_[static_cast<std::size_t>(e)].scratch; }
    bool encodable() const { return encodable_; }
    std::size_t offset(int column) const { return offsets_[column]; }
    char type(int column) const { return types_[column]; }
    // Writes encoder e's rows at the 1-based file row `row`.
    int writeImage(int e, LONGLONG row);
    // Encoder e's row image, as writeImage writes it.
    const RowImage &image(int e) const { return encoders_[static_cast<std::size_t>(e)].image; }

    // The buffers of CFITSIO's column writes.
    Scratch scratch;

  private:
    fitsfile *file_ = nullptr;
    int hdu_ = 0;
    std::vector<int> layoutColumns_;
    std::vector<std::size_t> offsets_;
    std::string types_;
    std::size_t rowLength_ = 0;
    bool encodable_ = false;
    LONGLONG batchRows_ = 1;
    struct Encoder {
        Scratch scratch;
        RowImage image;
        RowImageSink sink;
    };
    std::vector<Encoder> encoders_;
};

template <class Source>
TableHeader tableHeader(const TableLayout<Source> &table, LONGLONG declaredRows, int version) {
    TableHeader header{
        table.function, table.extname, table.createLabel, declaredRows, version, {}, {}, {}, {}};
    for (int c = 0; c < table.nbColumns; ++c) {
        const schema::Column &spec = table.columns[c].spec;
        if (!inVersion(spec.versions, version)) continue;
        header.layoutColumns.push_back(c);
        header.names.push_back(spec.name);
        header.forms.push_back(spec.form);
        header.units.push_back(spec.unit);
    }
    return header;
}

// Writes the source's rows first .. first + count - 1 through CFITSIO's
// column writes at the file rows row .. row + count - 1, one call per column
// and kind of cell; on failure returns the failing column's index with its
// status in `status`, otherwise -1.
template <class Source>
int writeColumns(OpenTable &open, const TableLayout<Source> &table, const Source &source,
                 LONGLONG first, LONGLONG row, LONGLONG count, LONGLONG nbWlen, int &status) {
    FitsColumnSink sink(open.file(), row, count);
    Batch batch{first, count, nbWlen, open.scratch, sink};
    for (int c = 0; c < open.columnCount(); ++c) {
        sink.select(c + 1);
        const int column = open.layoutColumn(c);
        table.columns[column].write(batch, source);
        if (sink.status != 0) {
            status = sink.status;
            return column;
        }
    }
    return -1;
}

// Like writeColumns, but a value that does not fit its column (a station
// number beyond 16 bits) is reported at the first such cell in row order,
// as a cell-by-cell writer would: the batch is written again row by row.
// Writing the same cells twice leaves the same bytes.
template <class Source>
int writeColumnsInCellOrder(OpenTable &open, const TableLayout<Source> &table, const Source &source,
                            LONGLONG first, LONGLONG row, LONGLONG count, LONGLONG nbWlen,
                            int &status) {
    int failed = writeColumns(open, table, source, first, row, count, nbWlen, status);
    if (failed >= 0 && status == NUM_OVERFLOW) {
        status = 0;
        failed = -1;
        for (LONGLONG k = 0; k < count && failed < 0; ++k)
            failed = writeColumns(open, table, source, first + k, row + k, 1, nbWlen, status);
    }
    return failed;
}

// Encodes the source's rows first .. first + count - 1 as whole rows; false
// when some cell must go through CFITSIO instead.
template <class Source>
bool encodeRows(OpenTable &open, int encoder, const TableLayout<Source> &table,
                const Source &source, LONGLONG first, LONGLONG count, LONGLONG nbWlen) {
    RowImageSink &sink = open.startImage(encoder, count);
    Batch batch{first, count, nbWlen, open.encoderScratch(encoder), sink};
    for (int c = 0; c < open.columnCount() && sink.encoded(); ++c) {
        sink.select(open.offset(c), open.type(c));
        table.columns[open.layoutColumn(c)].write(batch, source);
    }
    return sink.encoded() && sink.finish();
}

// Rows encoded ahead of their writing, for a writer that computes its rows
// on other threads than the one that writes: encodeBatches encodes the
// batches of `count` rows of the source from `first` on into the encoders
// from `firstEncoder` on, one per batch, in parts at the same time, and may
// run while the caller writes other encoders; writeBatches then writes them
// at the table's 0-based row `at` on, in row order, sending any batch that
// could not be encoded through CFITSIO's column writes.
inline LONGLONG batchesOf(const OpenTable &open, LONGLONG count) {
    return (count + open.batchRows() - 1) / open.batchRows();
}

template <class Source>
void encodeBatches(OpenTable &open, int firstEncoder, const TableLayout<Source> &table,
                   const Source &source, LONGLONG first, LONGLONG count, int nbWlen,
                   std::vector<char> &encoded) {
    const int batches = static_cast<int>(batchesOf(open, count));
    encoded.assign(static_cast<std::size_t>(batches), 0);
    if (!open.encodable()) return;
    const LONGLONG step = open.batchRows();
    inParts(batches, batches, [&](int from, int to) {
        for (int k = from; k < to; ++k)
            encoded[static_cast<std::size_t>(k)] =
                encodeRows(open, firstEncoder + k, table, source, first + k * step,
                           std::min(step, count - k * step), nbWlen);
    });
}

template <class Source>
CompletionStatus writeBatches(OpenTable &open, int firstEncoder, const TableLayout<Source> &table,
                              const Source &source, LONGLONG first, LONGLONG at, LONGLONG count,
                              int nbWlen, const std::vector<char> &encoded, char *errMsg) {
    const LONGLONG step = open.batchRows();
    for (std::size_t k = 0; k < encoded.size(); ++k) {
        const LONGLONG start = static_cast<LONGLONG>(k) * step;
        const LONGLONG rows = std::min(step, count - start);
        int status = 0;
        if (!encoded[k]) {
            const int failed = writeColumnsInCellOrder(open, table, source, first + start,
                                                       at + start + 1, rows, nbWlen, status);
            if (failed < 0) continue;
            reportStep(errMsg, table.function, table.columns[failed].label, status);
            return mirvoFAILURE;
        }
        status = open.writeImage(firstEncoder + static_cast<int>(k), at + start + 1);
        // A whole-row write fails on the file, not on a cell; the line names
        // the row's first column.
        if (status != 0) {
            reportStep(errMsg, table.function, table.columns[open.layoutColumn(0)].label, status);
            return mirvoFAILURE;
        }
    }
    return mirvoSUCCESS;
}

// Writes the source's rows first .. first + count - 1 at the table's 0-based
// rows at, at + 1, ...; the table must be the file's current HDU. Sets of up
// to `parts` batches are encoded at the same time and written in order; on
// the current pool, the next set is encoded while one is written. The bytes
// depend neither on `parts` nor on the pool. Each failure is reported with
// the table's function name and the failing column's label.
template <class Source>
CompletionStatus writeRows(OpenTable &open, const TableLayout<Source> &table, const Source &source,
                           LONGLONG first, LONGLONG at, LONGLONG count, int nbWlen, char *errMsg,
                           int parts = 1) {
    parts = std::max(parts, 1);
    // Two sets of `parts` encoders, taking turns.
    open.prepareEncoders(2 * parts);
    std::vector<char> encoded[2];
    const LONGLONG setRows = parts * open.batchRows();
    const auto rowsFrom = [&](LONGLONG done) { return std::min(setRows, count - done); };
    const auto encodeSet = [&](int s, LONGLONG done) {
        encodeBatches(open, s * parts, table, source, first + done, rowsFrom(done), nbWlen,
                      encoded[s]);
    };
    const bool overlap = open.encodable() && currentPool() != nullptr;
    encodeSet(0, 0);
    for (LONGLONG done = 0; done < count; done += setRows) {
        const int s = static_cast<int>(done / setRows % 2);
        const LONGLONG next = done + setRows;
        // Waited for before the next set is written, or on leaving.
        std::optional<Background> ahead;
        if (next < count && overlap)
            ahead.emplace([&encodeSet, s, next] { encodeSet(1 - s, next); });
        if (writeBatches(open, s * parts, table, source, first + done, at + done, rowsFrom(done),
                         nbWlen, encoded[s], errMsg) != mirvoSUCCESS)
            return mirvoFAILURE;
        if (ahead)
            ahead->wait();
        else if (next < count)
            encodeSet(1 - s, next);
    }
    return mirvoSUCCESS;
}

// Row images encoded at the same time by a save of whole records: one per
// processor, up to 8.
int encodingThreads();

// Bytes of the row images of tables created from now on (512 KiB, at least
// one row each); returns the previous size. Tests make them small to cross
// many batch boundaries on a few rows.
std::size_t setRowImageBytes(std::size_t bytes);

// Creates the table of `version` with the layout's declared rows, writes its
// keywords and `nbRows` rows of the source. Each failure is reported with
// the table's function name and the step's label.
template <class Source>
CompletionStatus writeTable(fitsfile *file, const TableLayout<Source> &table, int version,
                            const std::vector<Keyword> &keywords, int nbWlen, LONGLONG nbRows,
                            const Source &source, char *errMsg) {
    OpenTable open;
    if (open.create(file, tableHeader(table, table.declaredRows, version), nbWlen, keywords,
                    errMsg) != mirvoSUCCESS)
        return mirvoFAILURE;
    if (nbRows < 1) return mirvoSUCCESS;
    // A table of several batches is encoded on workers kept for its length,
    // unless the caller's job has some.
    std::optional<WorkerPool> pool;
    std::optional<UsingPool> usingPool;
    if (currentPool() == nullptr && nbRows > open.batchRows()) {
        pool.emplace(encodingThreads());
        usingPool.emplace(*pool);
    }
    return writeRows(open, table, source, 0, 0, nbRows, nbWlen, errMsg, encodingThreads());
}

} // namespace mirvo

#endif
