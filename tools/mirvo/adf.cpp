#include "adf.h"

#include "text.h"

#include <cstdlib>

namespace mirvo::cli {
namespace {

// The library reads with a 256-byte line buffer: a piece ends after a line
// end or after 255 characters, whichever comes first.
constexpr std::size_t pieceLength = 255;
constexpr std::size_t nameLength = 4;

int readCoordinates(const std::string &text, std::array<double, 3> &xyz) {
    // Same acceptance as "%lf %lf %lf": leading blanks, then a number,
    // three times; the first failure stops the scan.
    const char *p = text.c_str();
    int count = 0;
    for (double &value : xyz) {
        char *end = nullptr;
        const double v = std::strtod(p, &end);
        if (end == p) break;
        value = v;
        p = end;
        ++count;
    }
    return count;
}

} // namespace

std::vector<Station> parseArrayDescription(std::string_view bytes) {
    std::vector<Station> stations;
    int line = 1;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t end = pos;
        while (end < bytes.size() && end - pos < pieceLength) {
            if (bytes[end++] == '\n') break;
        }
        // A NUL byte ends the text the library sees in its buffer.
        std::string_view piece = bytes.substr(pos, end - pos);
        const std::size_t nul = piece.find('\0');
        const std::string_view visible =
            nul == std::string_view::npos ? piece : piece.substr(0, nul);

        Station station;
        station.index = static_cast<int>(stations.size()) + 1;
        station.line = line;
        station.name = trim(visible.substr(0, nameLength));
        if (visible.size() > nameLength)
            station.coordinatesRead =
                readCoordinates(std::string(visible.substr(nameLength)), station.xyz);
        stations.push_back(station);

        if (!piece.empty() && piece.back() == '\n') ++line;
        pos = end;
    }
    return stations;
}

} // namespace mirvo::cli
