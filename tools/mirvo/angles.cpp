/*
 * Turns the text of a right ascension or declination into degrees, and answers malformed or
 * out-of-range text with an error that quotes it. Both parsers rely on parseSexagesimal, which
 * splits the text into one to three fields and returns a signed value in units of the first. A
 * single field is taken as decimal degrees; with two or three fields a right ascension is in hours
 * and is multiplied by 15, while a declination stays in degrees. The two check functions test a
 * number that is already in degrees.
 */
#include "angles.h"

#include "text.h"

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

namespace mirvo::cli {
namespace {

bool isSeparator(char c) {
    return c == ':' || c == ' ' || c == '\t';
}

// The fields are views into the caller's text, which must outlive them. Runs of separators count
// as one, and those at either end yield no field: "10::20 " gives "10" and "20".
std::vector<std::string_view> splitFields(std::string_view text) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isSeparator(text[i]))
            ++i;
        const std::size_t start = i;
        while (i < text.size() && !isSeparator(text[i]))
            ++i;
        if (i > start) fields.push_back(text.substr(start, i - start));
    }
    return fields;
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
    // ".5" and "5." pass, but a lone "." fails because no digit was seen.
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

// Expects text that isDecimal or allDigits has accepted, so the from_chars result is not examined.
// from_chars ignores the locale, so the decimal mark is a point everywhere.
double toDouble(std::string_view s) {
    double value = 0;
    std::from_chars(s.data(), s.data() + s.size(), value);
    return value;
}

// A whole sexagesimal text: returns the value in units of its first field
// (hours or degrees), with the sign applied, or an error.
Result<double> parseSexagesimal(std::string_view text, bool signAllowed, const char *firstUnit) {
    std::vector<std::string_view> fields = splitFields(text);
    if (fields.empty()) return Error{"empty angle"};
    if (fields.size() > 3)
        return Error{"bad angle " + quoteText(text) + ": more than three fields"};

    // The sign is kept apart from the first field because a zero would lose it: "-0 30 0" must
    // give -0.5.
    double sign = 1.0;
    std::string_view first = fields[0];
    if (!first.empty() && (first[0] == '-' || first[0] == '+')) {
        if (!signAllowed) return Error{"bad angle " + quoteText(text) + ": no sign allowed"};
        if (first[0] == '-') sign = -1.0;
        first.remove_prefix(1);
        // "- 10 20 30": the sign stands alone before the first field.
        if (first.empty()) return Error{"bad angle " + quoteText(text) + ": sign without a number"};
    }

    if (fields.size() == 1) {
        if (!isDecimal(first)) return Error{"bad angle " + quoteText(text) + ": not a number"};
        return sign * toDouble(first);
    }

    // Sexagesimal: every field but the last is a whole number.
    fields[0] = first;
    // The scale runs 1, 1/60, 1/3600: "12 30 36" gives 12 + 0.5 + 0.01 = 12.51.
    double value = 0.0, scale = 1.0;
    static const char *const fieldNames[] = {firstUnit, "minutes", "seconds"};
    for (std::size_t k = 0; k < fields.size(); ++k) {
        const bool last = k + 1 == fields.size();
        const std::string_view field = fields[k];
        if (last ? !isDecimal(field) : !allDigits(field))
            return Error{"bad angle " + quoteText(text) + ": " + fieldNames[k] + " field " +
                         quoteText(field) + " is not " + (last ? "a number" : "a whole number")};
        const double v = toDouble(field);
        // The first field has no limit here; the callers test the whole value against 24 hours or
        // 90 degrees.
        if (k > 0 && !(v < 60.0))
            return Error{"bad angle " + quoteText(text) + ": " + fieldNames[k] +
                         " must be below 60"};
        value += v * scale;
        scale /= 60.0;
    }
    return sign * value;
}

} // namespace

// The negated comparison also refuses NaN. 0 is accepted, 360 is not.
Result<double> checkRightAscensionDegrees(double degrees) {
    if (!(degrees >= 0.0 && degrees < 360.0))
        return Error{"right ascension " + formatNumber(degrees) +
                     " deg is outside 0 to 360 degrees"};
    return degrees;
}

Result<double> checkDeclinationDegrees(double degrees) {
    if (!(degrees >= -90.0 && degrees <= 90.0))
        return Error{"declination " + formatNumber(degrees) + " deg is outside -90 to +90 degrees"};
    return degrees;
}

Result<double> parseRightAscension(std::string_view text) {
    // The fields are counted separately because the parsed value no longer tells its unit: "10.5"
    // is 10.5 degrees, while "10 30" is 10.5 hours, or 157.5 degrees.
    const bool sexagesimal = splitFields(text).size() > 1;
    Result<double> value = parseSexagesimal(text, false, "hours");
    if (!value) return value;
    if (!sexagesimal) return checkRightAscensionDegrees(*value);
    if (!(*value < 24.0))
        return Error{"bad angle " + quoteText(text) + ": right ascension must be below 24 hours"};
    return *value * 15.0;
}

Result<double> parseDeclination(std::string_view text) {
    Result<double> value = parseSexagesimal(text, true, "degrees");
    if (!value) return value;
    // Tested on the sum of all fields, so "90 0 0" passes and "90 0 1" does not.
    if (!(std::fabs(*value) <= 90.0))
        return Error{"bad angle " + quoteText(text) + ": declination must lie within +-90 degrees"};
    return *value;
}

} // namespace mirvo::cli
