/*
 * Turns a written quantity into a number in its dimension's documented unit, and words the
 * messages for text it refuses. One table holds the factors, unit names and examples, so the
 * parser and its error messages draw on the same rows. A number is parsed first, and whatever
 * follows it must be empty or match a unit name of that dimension exactly, case included.
 */
#include "app/units.h"

#include "app/text.h"
#include "common/constants.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>

namespace mirvo::app {
namespace {

struct Unit {
    std::string_view name;
    double factor; // documented units per unit
};

struct DimensionUnits {
    Dimension dimension;
    const char *documented;
    const char *example;
    // Entries a row does not fill have an empty name, which marks the end of its units. The
    // wavelength row fills all eight, so another spelling there needs a larger array.
    std::array<Unit, 8> units; // the first `listed` are named in messages
    std::size_t listed;
};

const DimensionUnits table[] = {
    {Dimension::wavelength,
     "micrometres",
     "1.6 um",
     {{{"um", 1.0},
       {"nm", 1e-3},
       {"mm", 1e3},
       {"m", 1e6},
       {"\u00b5m", 1.0},
       {"\u03bcm", 1.0},
       {"micron", 1.0},
       {"microns", 1.0}}},
     4},
    {Dimension::duration,
     "seconds",
     "60 s",
     {{{"s", 1.0}, {"ms", 1e-3}, {"min", 60.0}, {"h", 3600.0}}},
     4},
    {Dimension::angularSize,
     "milliarcseconds",
     "3 mas",
     {{{"mas", 1.0},
       {"uas", 1e-3},
       {"arcsec", 1e3},
       {"deg", 3.6e6},
       {"\u00b5as", 1e-3},
       {"\u03bcas", 1e-3},
       {"as", 1e3}}},
     4},
    {Dimension::angle,
     "degrees",
     "70 deg",
     {{{"deg", 1.0}, {"rad", 180.0 / pi}, {"\u00b0", 1.0}}},
     2},
    {Dimension::length, "metres", "2635 m", {{{"m", 1.0}, {"km", 1e3}}}, 2},
};

const DimensionUnits &unitsOf(Dimension d) {
    for (const DimensionUnits &u : table)
        if (u.dimension == d) return u;
    // Each enumerator has a row, so this serves only values outside the enumeration. A new
    // dimension without a row would be read as a wavelength.
    return table[0];
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

} // namespace

const char *documentedUnit(Dimension dimension) {
    return unitsOf(dimension).documented;
}

std::string acceptedForms(Dimension dimension) {
    const DimensionUnits &u = unitsOf(dimension);
    std::string list;
    std::size_t k = 0;
    for (const Unit &unit : u.units) {
        if (k == u.listed || unit.name.empty()) break;
        // The last listed name is joined with "or": two listed units give "deg or rad". Spellings
        // after the listed ones are accepted but not advertised.
        if (k > 0) list += k + 1 == u.listed ? " or " : ", ";
        list += unit.name;
        ++k;
    }
    return std::string("a number of ") + u.documented + " or a quantity in " + list +
           " such as \"" + u.example + "\"";
}

Result<double> parseQuantity(std::string_view text, Dimension dimension) {
    const std::string_view s = trimmed(text);
    // std::from_chars does not accept a leading plus sign, so it is taken off first.
    const std::string_view body = !s.empty() && s.front() == '+' ? s.substr(1) : s;
    double value = 0;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (ec != std::errc() || end == body.data())
        return Error{quoteText(text) + " is not a quantity; write " + acceptedForms(dimension)};
    // std::from_chars reads "inf" and "nan" as numbers, so they arrive here without an error code.
    if (!std::isfinite(value))
        return Error{quoteText(text) + " is not a finite number; write " +
                     acceptedForms(dimension)};
    const std::string_view unit = trimmed(body.substr(static_cast<std::size_t>(end - body.data())));
    if (unit.empty()) return value;
    // "1600 nm" gives 1600 * 1e-3 = 1.6 micrometres. The empty-name test skips the unfilled
    // entries.
    for (const Unit &u : unitsOf(dimension).units)
        if (!u.name.empty() && u.name == unit) return value * u.factor;
    return Error{quoteText(text) + ": unknown unit " + quoteText(unit) + "; write " +
                 acceptedForms(dimension)};
}

} // namespace mirvo::app
