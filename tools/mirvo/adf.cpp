#include "adf.h"

#include "text.h"

#include <cstdio>

namespace mirvo::cli {
namespace {

// The library reads with a 256-byte line buffer: a piece ends after a line
// end or after 255 characters, whichever comes first.
constexpr std::size_t pieceLength = 255;
constexpr std::size_t nameLength = 4;

int readCoordinates(const std::string &text, std::array<double, 3> &xyz) {
    // The library's own scan, "%lf %lf %lf" on the text as a C string (up
    // to its first NUL), so that both accept the same numbers: strtod
    // differs from it on inputs such as "1e" or "0x". Numbers not read stay
    // 0.
    const int count = std::sscanf(text.c_str(), "%lf %lf %lf", &xyz[0], &xyz[1], &xyz[2]);
    return count < 0 ? 0 : count;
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
        // A NUL byte ends the name the file gets. The library scans the
        // coordinates from the fifth byte whatever the name holds, up to
        // the next NUL.
        std::string_view piece = bytes.substr(pos, end - pos);
        const std::size_t nul = piece.find('\0');
        const std::string_view visible =
            nul == std::string_view::npos ? piece : piece.substr(0, nul);

        Station station;
        station.index = static_cast<int>(stations.size()) + 1;
        station.line = line;
        station.name = trim(visible.substr(0, nameLength));
        if (piece.size() > nameLength)
            station.coordinatesRead =
                readCoordinates(std::string(piece.substr(nameLength)), station.xyz);
        stations.push_back(station);

        if (!piece.empty() && piece.back() == '\n') ++line;
        pos = end;
    }
    return stations;
}

} // namespace mirvo::cli
