// The UV table as the conversion reads it: the layout of a row, the station
// numbers, and the time groups (the rows observed together). The mirvo
// program and the Python package use the same definitions for the tables
// they build and check.
#ifndef MIRVO_CONVERSION_UV_ROWS_H
#define MIRVO_CONVERSION_UV_ROWS_H

#include <climits>
#include <cmath>
#include <cstddef>
#include <vector>

namespace mirvo {

// Layout of a UV-table row: seven leading values, then (re, im, weight) per
// channel.
inline constexpr std::size_t uColumn = 0;
inline constexpr std::size_t vColumn = 1;
inline constexpr std::size_t dateColumn = 3;
inline constexpr std::size_t timeColumn = 4;
inline constexpr std::size_t firstStationColumn = 5;
inline constexpr std::size_t secondStationColumn = 6;
inline constexpr std::size_t firstChannelColumn = 7;
inline constexpr std::size_t valuesPerChannel = 3;
inline constexpr int leadingValues = 7;

// Integer division truncating toward zero: surplus values at the end of a
// row are ignored, and a row too short for one channel gives 0 or less.
constexpr int channelCount(int rowLength) {
    return (rowLength - leadingValues) / static_cast<int>(valuesPerChannel);
}

// The row-length rule. The conversion takes any row of at least
// minimumRowLength values and reads channelCount(rowLength) channels from
// it, so surplus values are ignored; the tables the program and the Python
// package build and accept are stricter, a whole number of channels
// (isWholeRowLength), which makes rowLengthOf(channelCount(n)) == n.
inline constexpr int minimumRowLength = leadingValues + static_cast<int>(valuesPerChannel);

constexpr int rowLengthOf(int channels) {
    return leadingValues + static_cast<int>(valuesPerChannel) * channels;
}

// Takes a long long: a host's column count need not fit an int.
constexpr bool isWholeRowLength(long long length) {
    return length >= minimumRowLength &&
           (length - leadingValues) % static_cast<long long>(valuesPerChannel) == 0;
}

// Station numbers are integral values stored as floats. Truncation toward
// zero inside the int range; outside it (and for infinities) the nearest end
// of the range, and 0 for NaN, so that no hostile value reaches an undefined
// conversion.
inline int stationNumber(float value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483648.0f) return INT_MAX;
    if (value < -2147483648.0f) return INT_MIN;
    return static_cast<int>(value);
}

// Rows of the host's table; row r starts (r - firstRow) x rowLength floats
// in. A slice of a table pulled from a row source holds its rows from
// firstRow on.
struct UvRows {
    const float *data;
    std::size_t rowLength;
    long long firstRow = 0;
    const float *row(long long r) const {
        return data + static_cast<std::size_t>(r - firstRow) * rowLength;
    }
};

struct TimeGroup {
    int first;
    int last;
    int size() const { return last - first + 1; }
};

// Maximal runs of consecutive rows whose date and time equal those of the
// run's first row; rows are never reordered.
inline std::vector<TimeGroup> timeGroups(const UvRows &uv, int nbRows) {
    std::vector<TimeGroup> groups;
    for (int r = 0; r < nbRows; ++r) {
        const float *row = uv.row(r);
        if (!groups.empty()) {
            const float *start = uv.row(groups.back().first);
            if (row[dateColumn] == start[dateColumn] && row[timeColumn] == start[timeColumn]) {
                groups.back().last = r;
                continue;
            }
        }
        groups.push_back({r, r});
    }
    return groups;
}

} // namespace mirvo

#endif
