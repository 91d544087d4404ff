// Dates: Julian day numbers to calendar dates, and MJD to ISO text.

#include "mirvo/conversion.h"

#include <cstdio>
#include <cstring>

namespace {
constexpr const char *isoDateFormat = "%4.4d-%2.2d-%2.2dT%2.2d:%2.2d:%07.4f";
constexpr double maxAbsMJD = 1.0e9;
} // namespace

extern "C" MIRVO_API void mirvoJDNL2YMD(int jdn, int *year, int *month, int *day) {
    // Fliegel and Van Flandern; every division truncates toward zero. The
    // intermediate products are formed in 64 bits: wherever the 32-bit
    // products fit, the results are the same, and near the ends of the int
    // range nothing overflows.
    long long l = static_cast<long long>(jdn) + 68569;
    const long long n = (4 * l) / 146097;
    l = l - (146097 * n + 3) / 4;
    const long long i = (4000 * (l + 1)) / 1461001;
    l = l - (1461 * i) / 4 + 31;
    const long long j = (80 * l) / 2447;
    *day = static_cast<int>(l - (2447 * j) / 80);
    l = j / 11;
    *month = static_cast<int>(j + 2 - 12 * l);
    *year = static_cast<int>(100 * (n - 49) + i + l);
    if (*year <= 0) *year -= 1; // there is no year 0
}

extern "C" MIRVO_API char *mirvoMJD2ISODate(double mjd) {
    // Shared by every call: the caller copies the text before the next one.
    static char isoDate[32];
    std::memset(isoDate, 0, sizeof isoDate);
    // A date that is not a number or lies beyond any calendar (its day
    // number would not fit an int) has no text: the buffer stays empty.
    if (!(mjd > -maxAbsMJD && mjd < maxAbsMJD)) return isoDate;
    const int d = static_cast<int>(mjd);
    const double h = (mjd - d) * 24;
    const int hours = static_cast<int>(h);
    const double m = (h - hours) * 60;
    const int minutes = static_cast<int>(m);
    // Seconds are not carried into the minutes: just below a full minute
    // they print as 60.0000.
    const double seconds = (m - minutes) * 60;
    int year = 0, month = 0, day = 0;
    // Julian day number of the civil day that begins at MJD d.
    mirvoJDNL2YMD(d + 2400001, &year, &month, &day);
    std::snprintf(isoDate, sizeof isoDate, isoDateFormat, year, month, day, hours, minutes,
                  seconds);
    return isoDate;
}
