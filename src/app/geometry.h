// Interferometric geometry: projected baselines, sites on the reference
// ellipsoid and the calendar. Where the target stands at a moment is in
// app/sky.h.
#ifndef MIRVO_APP_GEOMETRY_H
#define MIRVO_APP_GEOMETRY_H

#include "common/constants.h"

#include <array>

namespace mirvo::app {

using mirvo::pi;
inline constexpr double degreesToRadians = pi / 180.0;
// One milliarcsecond in radians.
inline constexpr double milliarcsecond = pi / (180.0 * 3600.0 * 1000.0);
// Sidereal days per solar day: hour angles advance this much faster than UT.
inline constexpr double siderealRate = 1.00273790935;

struct Uvw {
    double u, v, w; // metres
};

// Projects a baseline given in the Earth-fixed equatorial frame of the
// Array Description File (X towards longitude 0, Y towards 90 degrees east,
// Z towards the north pole) for a target at `declination` seen at local
// hour angle `hourAngle` from a site at east `longitude` (all radians).
// u points east and v north on the sky; w points at the target.
Uvw projectBaseline(const std::array<double, 3> &baseline, double hourAngle, double declination,
                    double longitude);

// East longitude (radians) of a geocentric position; 0 for the origin.
double longitudeOf(const std::array<double, 3> &geocentric);

// Modified Julian date of 0 h of a Gregorian calendar date.
long modifiedJulianDay(int year, int month, int day);

// The dates an observation may fall on, as MJD: 0 h of 1900-01-01 up to the
// end of 2200, the years an observation file's night may lie in.
inline constexpr double earliestMjd = 15020.0;
inline constexpr double latestMjd = 124958.0;
inline bool isObservingMjd(double mjd) {
    return mjd >= earliestMjd && mjd < latestMjd;
}

// The site on the reference ellipsoid (WGS 84): geodetic latitude and east
// longitude in degrees, height above the ellipsoid in metres.
struct Site {
    double latitude, longitude, height;
};
// Mean radius of the Earth, metres.
inline constexpr double earthRadius = 6371000.0;

// Geocentric X Y Z (metres) of a site, and back.
std::array<double, 3> geocentricOf(const Site &site);
Site siteOf(const std::array<double, 3> &geocentric);

// Where a target at `declination` (degrees) is at least `minAltitude`
// degrees high seen from geodetic `latitude` (degrees): the hour angles
// from -limit to +limit hours. `never` when it does not get that high,
// `always` when it never gets lower. A hint for a message: the altitudes
// themselves come from the apparent place (app/sky.h).
struct AboveAltitude {
    enum { never, between, always } kind;
    double limitHours;
};
AboveAltitude hoursAboveAltitude(double latitude, double declination, double minAltitude);

} // namespace mirvo::app

#endif
