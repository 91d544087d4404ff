/*
 * Loads tables of single-precision rows from text or from raw little-endian bytes, then checks and
 * summarises them. Both readers settle the row length and the total size. The text reader also
 * refuses values that are not finite, while for binary data that is left to checkUvTable, which
 * judges stations, dates and repeated baselines for either kind. Only text tables record line
 * numbers, so messages about binary rows give a row number instead. Grouping by time comes from
 * the library and serves both the check and the summary.
 */
#include "app/uvtable.h"

#include "app/geometry.h"
#include "app/output.h"
#include "app/text.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

namespace mirvo::app {
namespace {

constexpr const char *columnNames[uvLeadingColumns] = {"u",    "v",         "w",        "date",
                                                       "time", "station 1", "station 2"};

// Columns count from 0 and channels from 1: column 10 is 3 past the 7 leading ones, so it is the
// real part of channel 2.
std::string columnName(int column) {
    if (column < uvLeadingColumns) return columnNames[column];
    static const char *const parts[] = {"real part", "imaginary part", "error"};
    const int c = (column - uvLeadingColumns) / uvColumnsPerChannel;
    return std::string(parts[(column - uvLeadingColumns) % uvColumnsPerChannel]) + " of channel " +
           std::to_string(c + 1);
}

// Why a row length is not one the library can read; empty when it is.
std::string rowLengthProblem(long long length) {
    if (isWholeRowLength(length)) return {};
    if (length < uvMinimumRowLength)
        return "a row needs at least 10 values (7 leading values and re im error of one "
               "channel), this one has " +
               std::to_string(length);
    return "a row holds 7 values and then 3 per channel (10, 13, 16, ...), this one has " +
           std::to_string(length);
}

// The library indexes the whole table with int.
constexpr std::size_t maxTableValues = INT_MAX;

// The value is parsed as a double so that one too large for a float, such as 1e39, can be refused
// before it is narrowed. The whole token must be consumed, so "1.5x" is not a number. A range
// error passes the first test only to get the more exact second message.
Result<float> toFloat(std::string_view token) {
    std::string_view digits = token;
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || end != digits.data() + digits.size() ||
        (ec != std::errc() && ec != std::errc::result_out_of_range))
        return Error{"value " + quoteText(token) + " is not a number"};
    if (ec == std::errc::result_out_of_range || !std::isfinite(value) ||
        std::fabs(value) > 3.4028234663852886e38)
        return Error{"value " + quoteText(token) + " is not a finite single-precision number"};
    return static_cast<float>(value);
}

// Whether no value is an infinity or a NaN (all exponent bits set), in one
// pass without branches that the compiler can vectorise.
bool allFinite(const float *values, int count) {
    std::uint32_t infinite = 0;
    for (int k = 0; k < count; ++k) {
        std::uint32_t bits;
        // Copying the bytes reads the bit pattern without breaking the aliasing rules.
        std::memcpy(&bits, values + k, sizeof bits);
        infinite |= (bits & 0x7f800000u) == 0x7f800000u;
    }
    return infinite == 0;
}

// The carriage return counts as blank, so lines ending in CR LF parse like the others. The newline
// is absent because lines are split before this is asked.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

// Takes a row index from 0. The line number is used when the table has one for that row; otherwise
// the row is counted from 1.
std::string rowLocation(const UvTable &table, int row, const std::string &source) {
    if (row >= 0 && static_cast<std::size_t>(row) < table.rowLines.size())
        return source + ":" + std::to_string(table.rowLines[row]);
    return source + ": row " + std::to_string(row + 1);
}

// Walks the text line by line and appends values to one flat array. The first line that holds
// values fixes the row length, and each later row must match it. The first problem ends the parse,
// with its line number in the message.
Result<UvTable> parseTextUvTable(std::string_view text, const std::string &source) {
    UvTable table;
    int line = 0, firstRowLine = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        ++line;
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view content = text.substr(pos, end - pos);
        // On a last line without a newline this passes the end of the text, which ends the loop.
        pos = end + 1;
        // A hash starts a comment anywhere in a line, so values before it still count.
        const std::size_t hash = content.find('#');
        if (hash != std::string_view::npos) content = content.substr(0, hash);

        std::size_t i = 0;
        long long count = 0;
        while (i < content.size()) {
            while (i < content.size() && isBlank(content[i]))
                ++i;
            const std::size_t start = i;
            while (i < content.size() && !isBlank(content[i]))
                ++i;
            // Only trailing blanks were left, so there is no further token.
            if (i == start) break;
            const std::string_view token = content.substr(start, i - start);
            Result<float> value = toFloat(token);
            if (!value)
                return Error{source + ":" + std::to_string(line) + ": " + value.message() +
                             " (value " + std::to_string(count + 1) + " of the row)"};
            if (table.values.size() >= maxTableValues)
                return Error{source + ":" + std::to_string(line) +
                             ": table too large (more than 2147483647 values)"};
            table.values.push_back(*value);
            ++count;
        }
        // Blank and comment lines are counted in `line` but make no row, so later messages still
        // give the line an editor shows.
        if (count == 0) continue;

        // Zero means that no row has been seen yet. Thirteen values here, for example, fix two
        // channels for the whole table.
        if (table.rowLength == 0) {
            const std::string problem = rowLengthProblem(count);
            if (!problem.empty())
                return Error{source + ":" + std::to_string(line) + ": " + problem};
            table.rowLength = static_cast<int>(count);
            firstRowLine = line;
        } else if (count != table.rowLength) {
            return Error{source + ":" + std::to_string(line) + ": row has " +
                         std::to_string(count) + " values, the first row (line " +
                         std::to_string(firstRowLine) + ") has " + std::to_string(table.rowLength)};
        }
        // One entry per row, in row order: rowLocation() indexes this list by row.
        table.rowLines.push_back(line);
    }
    if (table.rowLength == 0) return Error{source + ": no rows (the table holds no values)"};
    return table;
}

Result<UvTable> readTextUvTable(const std::string &path) {
    const Result<std::string> text = readWholeFile(path);
    if (!text) return text.error();
    return parseTextUvTable(*text, path);
}

namespace {

// Why `bytes` bytes cannot be a table of rows of `rowLength` float32 values;
// empty when they can.
std::string binaryTableProblem(std::size_t bytes, int rowLength, const std::string &source) {
    // The row length is judged before the byte count, because the remainder below divides by the
    // row's size.
    const std::string problem = rowLengthProblem(rowLength);
    if (!problem.empty())
        return source + ": row length " + std::to_string(rowLength) + " is not usable: " + problem;
    // A float32 takes 4 bytes, so a row of 10 values takes 40: 400 bytes are ten rows, and 410 are
    // refused.
    const std::size_t rowBytes = static_cast<std::size_t>(rowLength) * 4;
    if (bytes == 0) return source + ": no rows (the file is empty)";
    if (bytes % rowBytes != 0)
        return source + ": " + std::to_string(bytes) + " bytes is not a whole number of rows of " +
               std::to_string(rowLength) + " float32 values (" + std::to_string(rowBytes) +
               " bytes per row)";
    if (bytes / 4 > maxTableValues)
        return source + ": table too large (more than 2147483647 values)";
    return {};
}

// The values' bytes, read as little-endian: nothing to do on a
// little-endian host.
void fromLittleEndian(UvValues &values) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    for (float &value : values) {
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        bits = __builtin_bswap32(bits);
        std::memcpy(&value, &bits, sizeof bits);
    }
#else
    (void)values;
#endif
}

// Tables of this size or more are read in this many parts at once.
constexpr std::size_t readPartBytes = std::size_t{32} << 20;
constexpr std::size_t readParts = 4;

// Bytes from .. to - 1 of a file, read into the same bytes of `target`.
struct PartRead {
    std::size_t from = 0, to = 0;
    std::size_t done = 0; // fewer than to - from at the end of the file
    // Set for a read error only; reaching the end of the file early just leaves `done` short.
    bool failed = false;
};

// pread takes its own offset, so several threads can use one descriptor without disturbing a
// shared file position. One call may deliver less than asked, so the loop continues from the bytes
// already done, asking for at most 1 GiB at a time.
void readPart(int fd, char *target, PartRead &part) {
    while (part.from + part.done < part.to) {
        const std::size_t at = part.from + part.done;
        const ssize_t n = ::pread(fd, target + at, std::min<std::size_t>(part.to - at, 1u << 30),
                                  static_cast<off_t>(at));
        // An interrupted call has read nothing and is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) part.failed = true;
        if (n <= 0) return;
        part.done += static_cast<std::size_t>(n);
    }
}

// Closes a file descriptor when it goes out of scope.
struct Descriptor {
    int fd;
    ~Descriptor() {
        // The descriptor is wrapped before the result of open is tested, so it may be negative
        // here.
        if (fd >= 0) ::close(fd);
    }
};

} // namespace

// Returns uninitialised memory aligned to 2 MiB, or throws std::bad_alloc. It must be given back
// through releaseLargeTable().
void *allocateLargeTable(std::size_t bytes) {
    // The transparent huge pages of x86-64 and of most 64-bit systems; the
    // advice is only advice, and a kernel without them gives small pages.
    constexpr std::size_t hugePage = std::size_t{2} << 20;
    // Without this test the rounding below could wrap around and allocate far too little.
    if (bytes > static_cast<std::size_t>(-1) - hugePage) throw std::bad_alloc();
    // aligned_alloc wants a multiple of the alignment, so the size is rounded up: 3000000 bytes
    // become 4194304, two huge pages.
    const std::size_t whole = (bytes + hugePage - 1) / hugePage * hugePage;
    void *memory = std::aligned_alloc(hugePage, whole);
    if (memory == nullptr) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    ::madvise(memory, whole, MADV_HUGEPAGE);
#endif
    return memory;
}

// Memory from aligned_alloc belongs to free, not to operator delete.
void releaseLargeTable(void *memory) noexcept {
    std::free(memory);
}

Result<UvTable> parseBinaryUvTable(std::string_view bytes, int rowLength,
                                   const std::string &source) {
    const std::string problem = binaryTableProblem(bytes.size(), rowLength, source);
    if (!problem.empty()) return Error{problem};
    UvTable table;
    table.rowLength = rowLength;
    table.values.resize(bytes.size() / 4);
    // The source bytes need not be aligned for float, so they are copied rather than read in
    // place.
    std::memcpy(table.values.data(), bytes.data(), bytes.size());
    fromLittleEndian(table.values);
    return table;
}

// Sizes the table from the file's length, fills it in one or several parts, and corrects the byte
// order last. Bytes added to the file after its size was taken are not read.
Result<UvTable> readBinaryUvTable(const std::string &path, int rowLength) {
    struct stat st {};
    // The file type is looked at before opening, because opening a pipe for reading can block
    // until a writer appears.
    if (::stat(path.c_str(), &st) != 0)
        return Error{path + ": cannot open: " + std::strerror(errno)};
    // Pipes and devices have no size to read into, and may never end.
    if (S_ISDIR(st.st_mode)) return Error{path + ": cannot read: it is a directory"};
    if (!S_ISREG(st.st_mode))
        return Error{path + ": cannot read: it is not a regular file (a pipe or a device)"};
    const Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return Error{path + ": cannot open: " + std::strerror(errno)};
    std::size_t size = static_cast<std::size_t>(st.st_size);
    std::string problem = binaryTableProblem(size, rowLength, path);
    if (!problem.empty()) return Error{problem};

    UvTable table;
    table.rowLength = rowLength;
    table.values.resize(size / 4);
    // Large tables are read in parts at the same time: most of a read's time
    // is the kernel mapping in the pages it fills, which threads share out.
    const std::size_t parts = size >= readPartBytes ? readParts : 1;
    // A share may end inside a row or even inside a value: 33554440 bytes in rows of 40 give four
    // shares of 8388610. This does no harm, since the parts meet in one array and nothing
    // interprets the values until all are read.
    const std::size_t share = (size + parts - 1) / parts;
    // Sized once before any thread starts, so the elements never move; each reader writes only its
    // own.
    std::vector<PartRead> reads(parts);
    std::vector<std::thread> readers;
    for (std::size_t k = 0; k < parts; ++k) {
        reads[k].from = std::min(size, k * share);
        reads[k].to = std::min(size, reads[k].from + share);
        // The index is captured by value because the loop changes it while the thread runs. The
        // rest is captured by reference, so these locals must outlive the threads.
        const auto read = [&, k] {
            readPart(file.fd, reinterpret_cast<char *>(table.values.data()), reads[k]);
        };
        bool started = false;
        // The calling thread reads the last part itself, so a small table starts no thread at all.
        if (k + 1 < parts) {
            try {
                readers.emplace_back(read);
                started = true;
            } catch (const std::system_error &) {
            }
        }
        // Also covers a part whose thread the system refused to start: it is read here, more
        // slowly but with the same result.
        if (!started) read();
    }
    // Joining comes before any result is looked at and before any return: destroying a thread that
    // is still joinable ends the program.
    for (std::thread &reader : readers)
        reader.join();
    std::size_t done = 0;
    for (const PartRead &r : reads) {
        if (r.failed) return Error{path + ": read error"};
        done += r.done;
        // Only bytes without a gap count. With shares of 10000000, a second part that stops after
        // 6000000 gives 16000000, and the later parts are dropped.
        if (r.from + r.done < r.to) break;
    }
    // A file that shrank while it was read is judged by what it held.
    if (done != size) {
        // The shorter length must pass the same test, so an empty file or a partial last row is
        // refused, while whole rows are kept as a smaller table.
        problem = binaryTableProblem(done, rowLength, path);
        if (!problem.empty()) return Error{problem};
        table.values.resize(done / 4);
    }
    fromLittleEndian(table.values);
    return table;
}

// Reports the first problem found. A station count of 0 or less skips the comparison with the
// array. The checks of single rows come first, so the station numbers used as map keys below are
// known to be finite.
Status checkUvTable(const UvTable &table, int stationCount, const std::string &source) {
    if (table.rowCount() == 0) return Error{source + ": no rows (the table holds no values)"};
    for (int r = 0; r < table.rowCount(); ++r) {
        const float *row = table.row(r);
        // The quick test covers the whole row; the slower loop runs only to find which column to
        // name.
        if (!allFinite(row, table.rowLength))
            for (int c = 0; c < table.rowLength; ++c)
                if (!std::isfinite(row[c]))
                    return Error{rowLocation(table, r, source) + ": " + columnName(c) +
                                 " is not a finite number"};
        for (const int c : {int(firstStationColumn), int(secondStationColumn)}) {
            const float station = row[c];
            // Refuses fractions such as 2.5 as well as 0 and negative numbers.
            if (station != std::floor(station) || station < 1.0f)
                return Error{rowLocation(table, r, source) + ": " + columnName(c) + " " +
                             formatNumber(station) + " is not a station number (1, 2, ...)"};
            if (stationCount > 0 && station > static_cast<float>(stationCount))
                return Error{rowLocation(table, r, source) + ": " + columnName(c) + " " +
                             formatNumber(station) + " is not in the Array Description File (" +
                             std::to_string(stationCount) + " stations)"};
            // Matters when no station count is given: a number that passes still fits in an int.
            if (station > 1.0e9f)
                return Error{rowLocation(table, r, source) + ": " + columnName(c) + " " +
                             formatNumber(station) + " is too large"};
        }
        // The date may carry a fraction of a day: 60000.5 is judged as day 60000.
        if (!isObservingMjd(std::floor(row[dateColumn])))
            return Error{rowLocation(table, r, source) + ": date " + formatNumber(row[dateColumn]) +
                         " is not an MJD of the years 1900 to 2200 (15020 to 124957)"};
        if (row[firstStationColumn] == row[secondStationColumn])
            return Error{rowLocation(table, r, source) + ": both stations are " +
                         formatNumber(row[firstStationColumn]) +
                         "; a baseline joins two different stations"};
    }
    // The closure phases of a time group take each baseline once: a second
    // row of one would give a closure of a baseline with itself.
    for (const auto &[first, last] : timeGroups(table)) {
        std::map<std::pair<float, float>, int> rowOf;
        for (int r = first; r <= last; ++r) {
            const float *row = table.row(r);
            // minmax puts the smaller station first, so 1-2 and 2-1 are the same baseline. A
            // failed insertion leaves the earlier row in the map, and the message cites it as the
            // other place.
            const auto [it, fresh] =
                rowOf.emplace(std::minmax(row[firstStationColumn], row[secondStationColumn]), r);
            if (!fresh)
                return Error{rowLocation(table, r, source) + ": baseline " +
                             formatNumber(it->first.first) + "-" + formatNumber(it->first.second) +
                             " again in one time group (date " + formatNumber(row[dateColumn]) +
                             ", time " + formatNumber(row[timeColumn]) + " s; also " +
                             rowLocation(table, it->second, source) +
                             "); the rows of a time group must be different baselines"};
        }
    }
    return success();
}

// Gives the library's groups as pairs of row indices, both ends included.
std::vector<std::pair<int, int>> timeGroups(const UvTable &table) {
    std::vector<std::pair<int, int>> groups;
    // The qualified name is needed: a plain timeGroups would find this function instead of the
    // library's.
    for (const TimeGroup &g : mirvo::timeGroups(table.rows(), table.rowCount()))
        groups.emplace_back(g.first, g.last);
    return groups;
}

// Counts what the table holds, for a table that has passed checkUvTable(): a NaN has no place in
// the order the sets rely on.
UvTableShape describeUvTable(const UvTable &table) {
    UvTableShape shape;
    shape.rows = table.rowCount();
    shape.channels = table.channelCount();
    const auto groups = timeGroups(table);
    shape.timeGroups = static_cast<int>(groups.size());
    // Both ends belong to the group, so rows 0 to 5 are six.
    for (const auto &[first, last] : groups)
        shape.largestGroup = std::max(shape.largestGroup, last - first + 1);
    std::set<float> stations;
    std::set<std::pair<float, float>> baselines;
    for (int r = 0; r < shape.rows; ++r) {
        const float a = table.row(r)[firstStationColumn], b = table.row(r)[secondStationColumn];
        stations.insert(a);
        stations.insert(b);
        // Stored with the smaller station first, so a baseline counts once however often, and in
        // whichever direction, it appears.
        baselines.insert(std::minmax(a, b));
    }
    shape.stations = static_cast<int>(stations.size());
    shape.baselines = static_cast<int>(baselines.size());
    return shape;
}

} // namespace mirvo::app
