// Checks of an Array Description File as people write it, before the
// conversion reads it by its fixed layout (a four-character name, X Y Z
// from the fifth character). Names of five characters, tabs, numbers
// begun inside the name field and lines without three numbers would be
// read as something else than what they say.
#ifndef MIRVO_APP_ADF_CHECK_H
#define MIRVO_APP_ADF_CHECK_H

#include "app/adf.h"
#include "app/result.h"

#include <string>
#include <string_view>
#include <vector>

namespace mirvo::app {

// Refuses the first line that the conversion would misread, naming the
// file and the line. Blank lines pass: each is a station of its own, which
// keeps the numbers of the lines after it, and may not be observed.
Status checkArrayDescriptionLines(std::string_view bytes, const std::string &path);

// A station from a blank line: no name and no coordinates.
bool isBlankStation(const Station &station);

// The message for observing station `station`, which is a blank line.
std::string blankStationMessage(const Station &station, const std::string &adfPath);

} // namespace mirvo::app

#endif
