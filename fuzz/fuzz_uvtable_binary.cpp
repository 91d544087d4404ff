// The program's binary UV-table reader on arbitrary bytes: the first four
// bytes choose the row length (any int), the rest is the file.

#include "fuzz_support.h"

#include "app/uvtable.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

using mirvo::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 4) return 0;
    std::int32_t rowLength;
    std::memcpy(&rowLength, data, sizeof rowLength);
    // Mostly lengths a table can have, now and then any int at all.
    if ((rowLength & 0x70000000) != 0x70000000) rowLength = 10 + (rowLength & 0xff);
    const std::string_view bytes(reinterpret_cast<const char *>(data) + 4, size - 4);
    const auto table = mirvo::app::parseBinaryUvTable(bytes, rowLength, "fuzz.bin");
    if (!table) {
        require(table.message().find('\n') == std::string::npos, "one-line message");
        return 0;
    }
    const mirvo::app::UvTable &t = *table;
    require(t.rowLength == rowLength && t.rowCount() > 0, "rows read");
    require(t.values.size() * 4 == bytes.size(), "every byte read");
    for (std::size_t k = 0; k < t.values.size(); ++k) {
        std::uint32_t bits;
        std::memcpy(&bits, &t.values[k], sizeof bits);
        const auto *b = reinterpret_cast<const std::uint8_t *>(bytes.data()) + 4 * k;
        require(bits == (b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24),
                "little-endian values");
    }
    const mirvo::app::Status ok = mirvo::app::checkUvTable(t, 4, "fuzz.bin");
    if (!ok) require(ok.message().find('\n') == std::string::npos, "one-line check message");
    (void)mirvo::app::describeUvTable(t);
    return 0;
}
