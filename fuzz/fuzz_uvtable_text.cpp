// The program's text UV-table reader on arbitrary bytes, followed by the
// checks and summaries the program runs on a table it has read. A table
// that is read must be rectangular, and one that passes the checks must
// hold only what the conversion can take.

#include "fuzz_support.h"

#include "app/uvtable.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

using mirvo::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const auto table = mirvo::app::parseTextUvTable(text, "fuzz.uvt");
    if (!table) {
        require(!table.message().empty() && table.message().find('\n') == std::string::npos,
                "one-line message");
        return 0;
    }
    const mirvo::app::UvTable &t = *table;
    require(t.rowLength >= 10 && (t.rowLength - 7) % 3 == 0, "row length");
    require(t.values.size() % static_cast<std::size_t>(t.rowLength) == 0, "whole rows");
    require(t.rowLines.size() == static_cast<std::size_t>(t.rowCount()), "a line per row");
    for (float v : t.values)
        require(std::isfinite(v), "finite values");

    const mirvo::app::Status ok = mirvo::app::checkUvTable(t, static_cast<int>(size % 8), "fuzz");
    if (ok) {
        for (int r = 0; r < t.rowCount(); ++r) {
            const float *row = t.row(r);
            require(row[5] >= 1 && row[6] >= 1 && row[5] != row[6], "checked stations");
            require(row[5] == std::floor(row[5]) && row[6] == std::floor(row[6]), "whole stations");
        }
    } else {
        require(ok.message().find('\n') == std::string::npos, "one-line check message");
    }
    const mirvo::app::UvTableShape shape = mirvo::app::describeUvTable(t);
    const auto groups = mirvo::app::timeGroups(t);
    require(shape.rows == t.rowCount() && shape.timeGroups == static_cast<int>(groups.size()),
            "shape");
    int rows = 0;
    for (const auto &[first, last] : groups) {
        require(first == rows && last >= first, "groups cover the table in order");
        rows = last + 1;
    }
    require(rows == t.rowCount(), "groups cover every row");
    for (int r = 0; r < t.rowCount(); ++r)
        (void)mirvo::app::rowLocation(t, r, "fuzz.uvt");
    return 0;
}
