#include "app/angles.h"

#include "app/text.h"

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

namespace mirvo::app {
namespace {

// Signs people paste into angles from catalogues and papers, each with the
// ASCII character this reader takes for it.
struct Replacement {
    std::string_view utf8;
    char ascii;
};
constexpr Replacement replacements[] = {
    {"\u2212", '-'},  // minus sign
    {"\u2013", '-'},  // en dash
    {"\u00b0", 'd'},  // degree sign
    {"\u2032", '\''}, // prime
    {"\u2033", '"'},  // double prime
    {"\u02b0", 'h'},  // superscript h
    {"\u1d50", 'm'},  // superscript m
    {"\u02e2", 's'},  // superscript s
};

std::string toAscii(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const Replacement &r : replacements) {
            if (text.substr(i, r.utf8.size()) == r.utf8) {
                out += r.ascii;
                i += r.utf8.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

bool allDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// A plain decimal number: digits with at most one point, no exponent, no
// sign. Stricter than from_chars so that "1e3" or "0x10" are refused.
bool isDecimal(std::string_view s) {
    bool digit = false, point = false;
    for (char c : s) {
        if (c >= '0' && c <= '9')
            digit = true;
        else if (c == '.' && !point)
            point = true;
        else
            return false;
    }
    return digit;
}

double toDouble(std::string_view s) {
    double value = 0;
    std::from_chars(s.data(), s.data() + s.size(), value);
    return value;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// The two angles, as the reader tells them apart.
struct AngleForm {
    bool signAllowed;
    char firstMarker;        // 'h' or 'd'
    const char *firstUnit;   // name of the first field in messages
    const char *secondMarks; // markers of minutes
    const char *thirdMarks;  // markers of seconds
};
constexpr AngleForm rightAscensionForm = {false, 'h', "hours", "m", "s"};
constexpr AngleForm declinationForm = {true, 'd', "degrees", "m'", "s\""};

// The value of an angle text in units of its first field (hours or
// degrees), with the sign applied; `degrees` tells whether a right
// ascension was written in degrees instead of hours.
struct Parsed {
    double value;
    bool degrees;
};

struct Field {
    std::string_view text;
    char marker; // 0 when none follows
};

// Splits "13h25m11.58s" or "-35d12'30" into numbers and their markers, or
// "13:25:11.58" and "13 25 11.58" into numbers. The markers must come in
// order; the last field may lack its own.
Result<std::vector<Field>> splitFields(std::string_view text, const AngleForm &form, bool &marked) {
    const std::string markers = std::string(1, form.firstMarker) + form.secondMarks +
                                form.thirdMarks + (form.firstMarker == 'h' ? "d" : "");
    marked = text.find_first_of(markers) != std::string_view::npos;
    if (marked && text.find(':') != std::string_view::npos)
        return Error{"':' mixed with unit marks"};
    std::vector<Field> fields;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (isBlank(text[i]) || (!marked && text[i] == ':')))
            ++i;
        if (i == text.size()) break;
        const std::size_t start = i;
        while (i < text.size() && !isBlank(text[i]) && text[i] != ':' &&
               (!marked || markers.find(text[i]) == std::string::npos))
            ++i;
        Field f{text.substr(start, i - start), 0};
        if (marked) {
            while (i < text.size() && isBlank(text[i]))
                ++i;
            if (i < text.size() && markers.find(text[i]) != std::string::npos) f.marker = text[i++];
            if (f.text.empty()) return Error{std::string("a '") + f.marker + "' without a number"};
            if (!f.marker && i < text.size())
                return Error{"field " + quoteText(f.text) + " has no unit mark (h m s, d m s)"};
        }
        fields.push_back(f);
    }
    if (marked) {
        // The first field carries the first unit (a right ascension may be
        // decimal degrees, "201.3d"); later fields their position's mark.
        for (std::size_t k = 0; k < fields.size(); ++k) {
            const char m = fields[k].marker;
            if (!m) continue;
            const bool degreesRa = k == 0 && form.firstMarker == 'h' && m == 'd';
            const std::string expected =
                k == 0 ? std::string(1, form.firstMarker)
                       : std::string(k == 1 ? form.secondMarks : form.thirdMarks);
            if (!degreesRa && (k > 2 || expected.find(m) == std::string::npos))
                return Error{std::string("unit mark '") + m + "' out of place"};
        }
        if (fields.size() > 1 && fields[0].marker == 'd' && form.firstMarker == 'h')
            return Error{"degrees cannot be followed by minutes of time"};
    }
    return fields;
}

Result<Parsed> parseAngle(std::string_view original, const AngleForm &form) {
    const std::string ascii = toAscii(original);
    std::string_view text = ascii;
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    if (text.empty()) return Error{"empty angle"};

    double sign = 1.0;
    if (text[0] == '-' || text[0] == '+') {
        if (!form.signAllowed) return Error{"no sign allowed"};
        if (text[0] == '-') sign = -1.0;
        text.remove_prefix(1);
        // "- 10 20 30": the sign stands alone before the first field.
        if (text.empty() || isBlank(text[0])) return Error{"sign without a number"};
    }

    // Decimal degrees with a unit: "201.298deg", "-35.2 deg".
    constexpr std::string_view deg = "deg";
    if (text.size() > deg.size() && text.substr(text.size() - deg.size()) == deg) {
        std::string_view number = text.substr(0, text.size() - deg.size());
        while (!number.empty() && isBlank(number.back()))
            number.remove_suffix(1);
        if (!isDecimal(number)) return Error{"not a number of degrees"};
        return Parsed{sign * toDouble(number), form.firstMarker == 'h'};
    }

    if (form.firstMarker == 'd' && text.find('h') != std::string_view::npos)
        return Error{"hours ('h') belong to a right ascension"};
    bool marked = false;
    Result<std::vector<Field>> split = splitFields(text, form, marked);
    if (!split) return Error{split.message()};
    std::vector<Field> &fields = *split;
    if (fields.empty()) return Error{"empty angle"};
    if (fields.size() > 3) return Error{"more than three fields"};
    const bool raInDegrees = form.firstMarker == 'h' && fields[0].marker == 'd';

    if (fields.size() == 1) {
        if (!isDecimal(fields[0].text)) return Error{"not a number"};
        // A bare number is degrees; "13.5h" is hours.
        const bool degrees = !marked || fields[0].marker == 'd';
        return Parsed{sign * toDouble(fields[0].text), form.firstMarker == 'h' && degrees};
    }

    // Sexagesimal: every field but the last is a whole number.
    double value = 0.0, scale = 1.0;
    const char *const fieldNames[] = {form.firstUnit, "minutes", "seconds"};
    for (std::size_t k = 0; k < fields.size(); ++k) {
        const bool last = k + 1 == fields.size();
        const std::string_view field = fields[k].text;
        if (last ? !isDecimal(field) : !allDigits(field))
            return Error{std::string(fieldNames[k]) + " field " + quoteText(field) + " is not " +
                         (last ? "a number" : "a whole number")};
        const double v = toDouble(field);
        if (k > 0 && !(v < 60.0)) return Error{std::string(fieldNames[k]) + " must be below 60"};
        value += v * scale;
        scale /= 60.0;
    }
    return Parsed{sign * value, raInDegrees};
}

const char *const rightAscensionForms =
    "right ascension is written \"13:25:11.58\", \"13 25 11.58\", \"13h25m11.58s\", "
    "\"201.298deg\" or a number of degrees";
const char *const declinationForms =
    "declination is written \"-35:12:30\", \"-35 12 30\", \"-35d12m30s\", "
    "\"\u221235\u00b012\u203230\u2033\", \"-35.208deg\" or a number of degrees";

Error badAngle(std::string_view text, const std::string &reason, const char *forms) {
    return Error{"bad angle " + quoteText(text) + ": " + reason + "; " + forms};
}

} // namespace

Result<double> checkRightAscensionDegrees(double degrees) {
    if (!(degrees >= 0.0 && degrees < 360.0))
        return Error{"right ascension " + formatNumber(degrees) +
                     " deg is outside 0 to 360 degrees; " + rightAscensionForms};
    return degrees;
}

Result<double> checkDeclinationDegrees(double degrees) {
    if (!(degrees >= -90.0 && degrees <= 90.0))
        return Error{"declination " + formatNumber(degrees) +
                     " deg is outside -90 to +90 degrees; " + declinationForms};
    return degrees;
}

Result<double> parseRightAscension(std::string_view text) {
    Result<Parsed> parsed = parseAngle(text, rightAscensionForm);
    if (!parsed) return badAngle(text, parsed.message(), rightAscensionForms);
    if (parsed->degrees) {
        if (!(parsed->value < 360.0))
            return badAngle(text, "outside 0 to 360 degrees", rightAscensionForms);
        return parsed->value;
    }
    if (!(parsed->value < 24.0))
        return badAngle(text, "right ascension must be below 24 hours", rightAscensionForms);
    return parsed->value * 15.0;
}

Result<double> parseDeclination(std::string_view text) {
    Result<Parsed> parsed = parseAngle(text, declinationForm);
    if (!parsed) return badAngle(text, parsed.message(), declinationForms);
    if (!(std::fabs(parsed->value) <= 90.0))
        return badAngle(text, "declination must lie within +-90 degrees", declinationForms);
    return parsed->value;
}

} // namespace mirvo::app
