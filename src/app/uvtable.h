// A UV table in the library's row layout, read from text or from raw
// float32 rows, and the checks it must pass before the conversion sees it.
//
// Row layout (the conversion's, conversion/uv_rows.h): u v w (metres), date
// (MJD, days), time of day (seconds), station 1, station 2, then re im
// error for every channel.
#ifndef MIRVO_APP_UVTABLE_H
#define MIRVO_APP_UVTABLE_H

#include "app/result.h"
#include "conversion/uv_rows.h"

#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mirvo::app {

// The conversion's own row layout (conversion/uv_rows.h).
inline constexpr int uvLeadingColumns = leadingValues;
inline constexpr int uvColumnsPerChannel = static_cast<int>(valuesPerChannel);

inline constexpr int uvChannelCount(int rowLength) {
    return channelCount(rowLength);
}

// The row lengths of the tables the program and the Python package build and
// accept: the leading values and a whole number of channels, at least one.
inline constexpr int uvMinimumRowLength = minimumRowLength;
using mirvo::isWholeRowLength;
inline constexpr int uvRowLength(int channels) {
    return rowLengthOf(channels);
}

// Memory of a large table (bytes at least largeTableBytes): whole 2 MiB
// pages where the kernel has them, so that filling the table faults in a
// page per 2 MiB instead of per 4 KiB and giving it back unmaps as few;
// on the conversion benchmark this takes reading a 93 MB table from 37 to
// 5 ms and its release from 8 to under 1 ms. Throws std::bad_alloc.
inline constexpr std::size_t largeTableBytes = std::size_t{8} << 20;
void *allocateLargeTable(std::size_t bytes);
void releaseLargeTable(void *memory) noexcept;

// Allocates like std::allocator, but an element made without a value is
// left uninitialised: a table read from a file is sized and then filled by
// the read, and zeroing it first would touch every page twice.
template <class T> struct UninitialisedAllocator : std::allocator<T> {
    template <class U> struct rebind { using other = UninitialisedAllocator<U>; };
    UninitialisedAllocator() = default;
    template <class U> UninitialisedAllocator(const UninitialisedAllocator<U> &) noexcept {}
    T *allocate(std::size_t n) {
        if (n < largeTableBytes / sizeof(T)) return std::allocator<T>::allocate(n);
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        return static_cast<T *>(allocateLargeTable(n * sizeof(T)));
    }
    void deallocate(T *p, std::size_t n) noexcept {
        if (n < largeTableBytes / sizeof(T))
            std::allocator<T>::deallocate(p, n);
        else
            releaseLargeTable(p);
    }
    template <class U> void construct(U *p) noexcept { ::new (static_cast<void *>(p)) U; }
    template <class U, class... Args> void construct(U *p, Args &&...args) {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
};

using UvValues = std::vector<float, UninitialisedAllocator<float>>;

struct UvTable {
    int rowLength = 0;
    UvValues values; // row after row
    // Text tables: the line each row came from, for messages. Empty for
    // binary tables, whose rows are named by their number.
    std::vector<int> rowLines;
    // A simulation's source spectrum: the total flux of its components in
    // every channel (a cube's times its plane total over the mean total),
    // in the model's flux units. Empty for a table read from a file.
    std::vector<double> spectrum;

    int rowCount() const { return rowLength > 0 ? static_cast<int>(values.size() / rowLength) : 0; }
    int channelCount() const { return uvChannelCount(rowLength); }
    const float *row(int r) const {
        return values.data() + static_cast<std::size_t>(r) * rowLength;
    }
    float *row(int r) { return values.data() + static_cast<std::size_t>(r) * rowLength; }
    UvRows rows() const { return {values.data(), static_cast<std::size_t>(rowLength)}; }
};

// "u v w date time station1 station2 re im error ..." per line; blank
// lines and '#' comments are skipped; every row has the same number of
// values, 7 + 3 per channel with at least one channel. `source` names the
// table in messages ("TABLE:LINE: ...").
Result<UvTable> parseTextUvTable(std::string_view text, const std::string &source);

// The same from the file at `path`; its refusals are readWholeFile's.
Result<UvTable> readTextUvTable(const std::string &path);

// Raw little-endian float32 rows of `rowLength` values each.
Result<UvTable> parseBinaryUvTable(std::string_view bytes, int rowLength,
                                   const std::string &source);

// The same from the file at `path`, read straight into the table's values:
// the table is held once. The file's refusals are readWholeFile's, the
// table's parseBinaryUvTable's.
Result<UvTable> readBinaryUvTable(const std::string &path, int rowLength);

// Checks what the conversion relies on: at least one row, finite values,
// station numbers that are whole, at least 1 and at most `stationCount`
// (when it is positive), and two different stations per row.
Status checkUvTable(const UvTable &table, int stationCount, const std::string &source);

// "TABLE:LINE" for text rows, "TABLE: row N" for binary ones.
std::string rowLocation(const UvTable &table, int row, const std::string &source);

// What a table holds, as the conversion will see it.
struct UvTableShape {
    int rows = 0;
    int channels = 0;
    int timeGroups = 0; // runs of consecutive rows with equal date and time
    int largestGroup = 0;
    int stations = 0;  // distinct station numbers
    int baselines = 0; // distinct station pairs, either order
};
UvTableShape describeUvTable(const UvTable &table);

// First and last row (inclusive) of every time group, in table order.
std::vector<std::pair<int, int>> timeGroups(const UvTable &table);

} // namespace mirvo::app

#endif
