// The Array Description File reader on arbitrary bytes: any line lengths,
// NUL bytes, no final line end. The stations it reads are checked against
// an independent split of the same bytes, and so are the program's, which
// come from the same reading of the format.

#include "fuzz_support.h"

#include "app/adf.h"
#include "conversion/adf_reader.h"

#include "mirvo/records.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using mirvo::fuzz::require;

// An independent split and scan of the bytes, written here on purpose
// rather than taken from conversion/adf_format.h: the reader is checked
// against it. A piece ends after a line end or after 255 bytes, whichever
// comes first.
std::vector<std::string_view> pieces(std::string_view bytes) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t end = pos;
        while (end < bytes.size() && end - pos < 255)
            if (bytes[end++] == '\n') break;
        out.push_back(bytes.substr(pos, end - pos));
        pos = end;
    }
    return out;
}

// What "%lf %lf %lf" makes of the text from the fifth byte on, read as a C
// string (up to its first NUL): the count of numbers and their values.
int expectedCoordinates(std::string_view piece, double xyz[3]) {
    xyz[0] = xyz[1] = xyz[2] = 0.0;
    if (piece.size() <= 4) return 0;
    const std::string text(piece.substr(4));
    const int n = std::sscanf(text.c_str(), "%lf %lf %lf", &xyz[0], &xyz[1], &xyz[2]);
    return n < 0 ? 0 : n;
}

bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

std::string trimmedName(std::string_view piece) {
    std::string_view name = piece.substr(0, std::min<std::size_t>(piece.size(), 4));
    name = name.substr(0, std::min(name.size(), name.find('\0')));
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!name.empty() && blank(name.front()))
        name.remove_prefix(1);
    while (!name.empty() && blank(name.back()))
        name.remove_suffix(1);
    return std::string(name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static mirvo::fuzz::MemoryFile file;
    file.write(data, size);
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    const std::vector<std::string_view> expected = pieces(bytes);

    OiArray array{};
    const double centre[3] = {1.0, 2.0, 3.0};
    require(mirvo::readArrayDescriptionFile(file.path().c_str(), "FUZZ", centre, array),
            "reader ran out of memory");
    require(array.thisPtr == &array, "array not allocated");
    require(array.nbStations == static_cast<int>(expected.size()), "station count");
    require(std::strncmp(array.coordinateFrame, "GEOCENTRIC", sizeof array.coordinateFrame) == 0,
            "frame");
    require(array.arrayCenterCoordinates[2] == 3.0, "centre");

    const std::vector<mirvo::app::Station> program = mirvo::app::parseArrayDescription(bytes);
    require(program.size() == expected.size(), "program's station count");

    for (std::size_t s = 0; s < expected.size(); ++s) {
        const OiArrayElement &station = array.element[s];
        const std::string_view piece = expected[s];
        require(station.stationIndex == static_cast<int>(s) + 1, "station index");
        const std::size_t nameBytes = std::min<std::size_t>(piece.size(), 4);
        require(std::memcmp(station.stationName, piece.data(), nameBytes) == 0, "station name");
        for (std::size_t k = nameBytes; k < sizeof station.stationName; ++k)
            require(station.stationName[k] == '\0', "name padding");
        require(station.telescopeName[0] == '\0' && station.diameter == 0.0f, "untouched fields");
        double xyz[3];
        const int count = expectedCoordinates(piece, xyz);
        for (int k = 0; k < 3; ++k)
            require(sameBits(station.staXYZ[k], xyz[k]), "station coordinates");

        const mirvo::app::Station &p = program[s];
        require(p.index == static_cast<int>(s) + 1, "program's station index");
        require(p.name == trimmedName(piece), "program's station name");
        require(p.coordinatesRead == count, "program's count of coordinates");
        for (int k = 0; k < count; ++k)
            require(sameBits(p.xyz[k], xyz[k]), "program's station coordinates");
    }
    mirvoReleaseOiArray(&array);
    return 0;
}
