// The Array Description File as the conversion reads it: one station per
// line, a four-character name, then X Y Z in metres from the fifth
// character.
#ifndef MIRVO_APP_ADF_H
#define MIRVO_APP_ADF_H

#include "app/result.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace mirvo::app {

struct Station {
    int index = 0;               // 1-based, the number the UV table's station columns use
    int line = 0;                // line of the file it came from, for messages
    std::string name;            // the four name characters, blanks trimmed
    std::array<double, 3> xyz{}; // metres
    int coordinatesRead = 0;     // how many of X Y Z could be read (the others are 0)
};

// Splits `bytes` into stations with the conversion's own reading of the
// format (conversion/adf_format.h), so the station numbers agree: every line
// is a station, blank ones included, and a line of more than 254 characters
// (255 with its line end) counts as several. Never fails; whether a station is usable is the
// caller's question.
std::vector<Station> parseArrayDescription(std::string_view bytes);

} // namespace mirvo::app

#endif
