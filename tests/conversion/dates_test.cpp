// Date conversion: Julian day numbers to calendar dates and MJD to ISO text.

#include "mirvo/conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

struct Civil {
    int year, month, day;
};

// Proleptic Gregorian date of a Julian day number, by counting days from
// 1970-01-01 in 400-year eras (an algorithm independent of the one under
// test). Years are astronomical: 0 is 1 BC.
Civil civilFromJdn(long long jdn) {
    long long z = jdn - 2440588 + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const int year = static_cast<int>(yoe + era * 400 + (month <= 2));
    return {year, month, day};
}

TEST(Dates, JulianDayNumbersAgreeWithAnIndependentCalendar) {
    // Every day from 1582 to 2200, and a coarse walk over five millennia
    // either side.
    for (int jdn = 2299161; jdn <= 2524594; ++jdn) {
        int y, m, d;
        mirvoJDNL2YMD(jdn, &y, &m, &d);
        const Civil c = civilFromJdn(jdn);
        ASSERT_TRUE(y == c.year && m == c.month && d == c.day) << jdn;
    }
    for (int jdn = 1; jdn <= 5000000; jdn += 997) {
        int y, m, d;
        mirvoJDNL2YMD(jdn, &y, &m, &d);
        Civil c = civilFromJdn(jdn);
        // No year 0: 1 BC is year -1.
        if (c.year <= 0) c.year -= 1;
        ASSERT_TRUE(y == c.year && m == c.month && d == c.day) << jdn;
    }
}

TEST(Dates, KnownDays) {
    struct Case {
        int jdn;
        Civil expected;
    };
    for (const Case c : {Case{2400001, {1858, 11, 17}}, Case{2451545, {2000, 1, 1}},
                         Case{2440588, {1970, 1, 1}}, Case{2299161, {1582, 10, 15}},
                         Case{2451604, {2000, 2, 29}}, Case{2460311, {2024, 1, 1}}}) {
        int y, m, d;
        mirvoJDNL2YMD(c.jdn, &y, &m, &d);
        EXPECT_EQ(y, c.expected.year) << c.jdn;
        EXPECT_EQ(m, c.expected.month) << c.jdn;
        EXPECT_EQ(d, c.expected.day) << c.jdn;
    }
}

TEST(Dates, ModifiedJulianDatesToIsoText) {
    struct Case {
        double mjd;
        const char *text;
    };
    for (const Case c : {
             Case{0.0, "1858-11-17T00:00:00.0000"},
             Case{51544.5, "2000-01-01T12:00:00.0000"},
             Case{51544.75, "2000-01-01T18:00:00.0000"},
             Case{60310.0 + 3723.5 / 86400.0, "2024-01-01T01:02:03.5000"},
             // Seconds are not carried into the minutes.
             Case{51544.0 + 3599.99998 / 86400.0, "2000-01-01T00:59:60.0000"},
         }) {
        EXPECT_EQ(std::string(mirvoMJD2ISODate(c.mjd)), c.text) << c.mjd;
    }
}

TEST(Dates, TheTextLivesInOneSharedBuffer) {
    char *first = mirvoMJD2ISODate(0.0);
    const std::string before = first;
    char *second = mirvoMJD2ISODate(51544.5);
    EXPECT_EQ(first, second);
    EXPECT_NE(before, std::string(first));
    EXPECT_EQ(std::string(first), "2000-01-01T12:00:00.0000");
}

TEST(Dates, DatesBeyondAnyCalendarGiveAnEmptyText) {
    for (double mjd :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity(), 1e300, -3e9}) {
        EXPECT_STREQ(mirvoMJD2ISODate(mjd), "") << mjd;
    }
}

} // namespace
