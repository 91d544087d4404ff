#include "app/adf_check.h"

#include "app/text.h"
#include "conversion/adf_format.h"

#include <array>
#include <string>

namespace mirvo::app {
namespace {

using adf::nameLength;
// The conversion reads a line with its line end as one piece of at most
// maxPieceLength bytes; a longer line is read as several stations.
constexpr std::size_t longestLine = adf::maxPieceLength - 1;
constexpr int maxStations = 32767;

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

bool startsNumber(char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// How many of X Y Z the conversion reads from the text.
int numbersRead(std::string_view text) {
    std::array<double, 3> xyz{};
    return adf::readCoordinates(std::string(text).c_str(), xyz);
}

std::string firstWord(std::string_view line) {
    std::size_t end = 0;
    while (end < line.size() && !isBlank(line[end]))
        ++end;
    return std::string(line.substr(0, end));
}

const char *const layout =
    " (a station is a name of at most four characters, padded with blanks to four, then "
    "X Y Z in metres from the fifth character)";

} // namespace

Status checkArrayDescriptionLines(std::string_view bytes, const std::string &path) {
    std::size_t pos = 0;
    for (int number = 1; pos < bytes.size(); ++number) {
        std::size_t end = bytes.find('\n', pos);
        if (end == std::string_view::npos) end = bytes.size();
        std::string_view line = bytes.substr(pos, end - pos);
        pos = end + 1;
        const std::string where = path + ":" + std::to_string(number) + ": ";
        // Every line, blank ones too, is a station, numbered by STA_INDEX, a
        // 16-bit integer of the file.
        if (number > maxStations)
            return Error{where + "more than " + std::to_string(maxStations) +
                         " stations (lines), the most an OIFITS file can number"};
        if (line.size() > longestLine)
            return Error{where + "the line is longer than " + std::to_string(longestLine) +
                         " characters, which the conversion reads as several stations"};
        std::size_t k = 0;
        while (k < line.size() && isBlank(line[k]))
            ++k;
        if (k == line.size()) continue; // a blank line

        const std::string_view field = line.substr(0, nameLength);
        if (field.find('\t') != std::string_view::npos)
            return Error{where + "a tab inside the name field " + quoteText(field) + layout};
        // The name ends at a NUL byte, as the conversion reads it.
        for (const char c : field.substr(0, field.find('\0')))
            if (c < ' ' || c > '~')
                return Error{where + "the station name " + quoteText(trim(field)) +
                             " must hold only printable ASCII characters (a FITS table)"};
        // "N1 -33.2": X would be read from its second digit on.
        for (std::size_t i = 1; i < field.size(); ++i)
            if (field[i - 1] == ' ' && startsNumber(field[i]) && numbersRead(line.substr(i)) > 0)
                return Error{where + "the numbers begin inside the name field " + quoteText(field) +
                             layout};
        // "STA01 0 0 0": the conversion would name it "STA0", with X = 1. A
        // full name may be followed at once by a signed number.
        if (line.size() > nameLength && field.find(' ') == std::string_view::npos &&
            !isBlank(line[nameLength]) && line[nameLength] != '-' && line[nameLength] != '+')
            return Error{where + "the station name " + quoteText(firstWord(line)) +
                         " is longer than four characters" + layout};
        const int found = line.size() > nameLength ? numbersRead(line.substr(nameLength)) : 0;
        if (found < 3)
            return Error{where + "station " + quoteText(trim(field)) + " has " +
                         std::to_string(found) + " of the three numbers X Y Z" + layout};
    }
    return success();
}

bool isBlankStation(const Station &station) {
    return station.name.empty() && station.coordinatesRead == 0;
}

std::string blankStationMessage(const Station &station, const std::string &adfPath) {
    return adfPath + ":" + std::to_string(station.line) + ": station " +
           std::to_string(station.index) + " is observed, but line " +
           std::to_string(station.line) +
           " is blank (a blank line counts as a station with no name and no place)";
}

} // namespace mirvo::app
