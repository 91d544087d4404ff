/*
 * Walks the text of a station list line by line and returns an error for the first line that the
 * conversion's fixed columns would misread, or success at the end of the text. The tests on a line
 * run in a set order: length, tabs and numbers inside the name field, an overlong name, and last
 * the number of coordinates. Blank lines pass here, because such a line matters only when its
 * station is observed; isBlankStation recognises that case on a parsed station and
 * blankStationMessage words the error.
 */
#include "adf_check.h"

#include "text.h"

#include <cstdio>

namespace mirvo::cli {
namespace {

constexpr std::size_t nameLength = 4;
// The conversion reads lines into a 256-byte buffer.
constexpr std::size_t longestLine = 255;

// The carriage return counts as blank, so an empty line with a CRLF end is skipped and not taken
// for a station.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// Judges one character only, so a sign or point inside a name also qualifies; numbersRead then
// settles it. "A -B" passes, since "-B" yields no number.
bool startsNumber(char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Numbers the conversion reads from the text, "%lf %lf %lf" up to the
// first NUL, as it does.
int numbersRead(std::string_view text) {
    double x = 0, y = 0, z = 0;
    const int n = std::sscanf(std::string(text).c_str(), "%lf %lf %lf", &x, &y, &z);
    // sscanf returns EOF, a negative value, when the text ends before anything is read; callers
    // compare counts, so that becomes 0.
    return n < 0 ? 0 : n;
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
        // A last line without a newline ends at size(); pos then becomes size() + 1 and stops the
        // loop.
        std::size_t end = bytes.find('\n', pos);
        if (end == std::string_view::npos) end = bytes.size();
        std::string_view line = bytes.substr(pos, end - pos);
        pos = end + 1;
        const std::string where = path + ":" + std::to_string(number) + ": ";
        if (line.size() > longestLine)
            return Error{where + "the line is longer than " + std::to_string(longestLine) +
                         " characters, which the conversion reads as several stations"};
        std::size_t k = 0;
        while (k < line.size() && isBlank(line[k]))
            ++k;
        // The line number grows in the for header, so a skipped line is still counted.
        if (k == line.size()) continue; // a blank line

        const std::string_view field = line.substr(0, nameLength);
        if (field.find('\t') != std::string_view::npos)
            return Error{where + "a tab inside the name field " + quoteText(field) + layout};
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
        // The length test comes first because substr(4) throws out_of_range on a line such as
        // "N1"; that line counts as 0 numbers.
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

} // namespace mirvo::cli
