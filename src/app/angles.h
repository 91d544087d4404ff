// Right ascension and declination as a person writes them.
#ifndef MIRVO_APP_ANGLES_H
#define MIRVO_APP_ANGLES_H

#include "app/result.h"

#include <string_view>

namespace mirvo::app {

// Both return degrees. A single number is taken as degrees; two or three
// fields separated by ':' or blanks are sexagesimal: hours, minutes, seconds
// of time for the right ascension, degrees, minutes, seconds of arc for the
// declination. Only the declination takes a sign, and only on its first
// field. On failure the message says what is wrong with the text (without
// naming where it came from; the caller adds that).
Result<double> parseRightAscension(std::string_view text);
Result<double> parseDeclination(std::string_view text);

// Range checks for angles already given in degrees.
Result<double> checkRightAscensionDegrees(double degrees);
Result<double> checkDeclinationDegrees(double degrees);

} // namespace mirvo::app

#endif
