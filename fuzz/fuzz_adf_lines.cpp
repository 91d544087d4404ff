// The program's check of Array Description File lines on arbitrary bytes.
// A file it accepts is read by the fixed layout as it reads: one station
// per line, each either blank or named with all three coordinates.

#include "fuzz_support.h"

#include "app/adf.h"
#include "app/adf_check.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

using mirvo::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    const mirvo::app::Status ok = mirvo::app::checkArrayDescriptionLines(bytes, "fuzz.adf");
    if (!ok) {
        require(ok.message().rfind("fuzz.adf:", 0) == 0, "the message names the file");
        return 0;
    }
    const auto stations = mirvo::app::parseArrayDescription(bytes);
    const std::size_t lines =
        static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')) +
        (bytes.empty() || bytes.back() == '\n' ? 0 : 1);
    require(stations.size() == lines, "one station per line");
    for (const mirvo::app::Station &s : stations) {
        require(s.name.find('\t') == std::string::npos, "no tab in a name");
        require(mirvo::app::isBlankStation(s) || s.coordinatesRead == 3,
                "a station is blank or placed");
    }
    return 0;
}
