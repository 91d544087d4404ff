// Quantities as a person writes them in a file or an option: a number and,
// where a unit is natural, a unit after it ("1.6 um", "1600 nm", "3 mas",
// "60 s"). A bare number is in the quantity's documented unit.
#ifndef MIRVO_APP_UNITS_H
#define MIRVO_APP_UNITS_H

#include "app/result.h"

#include <string>
#include <string_view>

namespace mirvo::app {

enum class Dimension {
    wavelength,  // micrometres
    duration,    // seconds
    angularSize, // milliarcseconds: sizes, offsets, separations
    angle,       // degrees: position angles, altitudes, latitudes
    length,      // metres
};

// The value in the dimension's documented unit. The message of a failure
// names the text, the documented unit and the accepted units.
Result<double> parseQuantity(std::string_view text, Dimension dimension);

// "micrometres", "seconds", ...
const char *documentedUnit(Dimension dimension);
// What to write instead, e.g. `a number of micrometres or a quantity in um,
// nm, mm or m such as "1.6 um"`.
std::string acceptedForms(Dimension dimension);

} // namespace mirvo::app

#endif
