#include "app/geometry.h"

#include <cmath>

namespace mirvo::app {

Uvw projectBaseline(const std::array<double, 3> &baseline, double hourAngle, double declination,
                    double longitude) {
    // Rotate the Earth-fixed frame about the pole so that X lies in the
    // site's meridian; the local hour angle then measures from X.
    const double cl = std::cos(longitude), sl = std::sin(longitude);
    const double x = cl * baseline[0] + sl * baseline[1];
    const double y = -sl * baseline[0] + cl * baseline[1];
    const double z = baseline[2];
    const double ch = std::cos(hourAngle), sh = std::sin(hourAngle);
    const double cd = std::cos(declination), sd = std::sin(declination);
    return {sh * x + ch * y, -sd * ch * x + sd * sh * y + cd * z,
            cd * ch * x - cd * sh * y + sd * z};
}

double greenwichSiderealHours(double mjd) {
    // Days from J2000.0 (MJD 51544.5).
    const double d = mjd - 51544.5;
    double gmst = std::fmod(18.697374558 + 24.06570982441908 * d, 24.0);
    if (gmst < 0) gmst += 24.0;
    return gmst;
}

double longitudeOf(const std::array<double, 3> &geocentric) {
    if (geocentric[0] == 0.0 && geocentric[1] == 0.0) return 0.0;
    return std::atan2(geocentric[1], geocentric[0]);
}

double mjdAtHourAngle(double nightMJD, double raDegrees, double longitudeDegrees,
                      double hourAngleHours) {
    // Local mean midnight at the end of the night's first calendar day.
    const double midnight = nightMJD + 1.0 - longitudeDegrees / 360.0;
    const double lst = greenwichSiderealHours(midnight) + longitudeDegrees / 15.0;
    double haAtMidnight = std::fmod(lst - raDegrees / 15.0, 24.0);
    if (haAtMidnight < -12.0) haAtMidnight += 24.0;
    if (haAtMidnight >= 12.0) haAtMidnight -= 24.0;
    if (haAtMidnight < -12.0) haAtMidnight += 24.0;
    const double transit = midnight - haAtMidnight / 24.0 / siderealRate;
    return transit + hourAngleHours / 24.0 / siderealRate;
}

long modifiedJulianDay(int year, int month, int day) {
    // Fliegel and Van Flandern, from the calendar date to the Julian day
    // number of its noon; MJD 0 is the day whose noon is JD 2400001.
    const long y = year, m = month, d = day;
    const long a = (m - 14) / 12;
    const long jdn = (1461 * (y + 4800 + a)) / 4 + (367 * (m - 2 - 12 * a)) / 12 -
                     (3 * ((y + 4900 + a) / 100)) / 4 + d - 32075;
    return jdn - 2400001;
}

namespace {

// WGS 84: equatorial radius (m) and flattening.
constexpr double ellipsoidRadius = 6378137.0;
constexpr double flattening = 1.0 / 298.257223563;
constexpr double eccentricity2 = flattening * (2.0 - flattening);

} // namespace

std::array<double, 3> geocentricOf(const Site &site) {
    const double lat = site.latitude * degreesToRadians, lon = site.longitude * degreesToRadians;
    const double n =
        ellipsoidRadius / std::sqrt(1.0 - eccentricity2 * std::sin(lat) * std::sin(lat));
    return {(n + site.height) * std::cos(lat) * std::cos(lon),
            (n + site.height) * std::cos(lat) * std::sin(lon),
            (n * (1.0 - eccentricity2) + site.height) * std::sin(lat)};
}

Site siteOf(const std::array<double, 3> &xyz) {
    const double p = std::hypot(xyz[0], xyz[1]);
    // Fixed-point iteration on the latitude; a handful of rounds reach
    // double precision anywhere near the Earth's surface.
    double lat = std::atan2(xyz[2], p * (1.0 - eccentricity2));
    double height = 0.0;
    for (int k = 0; k < 10; ++k) {
        const double s = std::sin(lat);
        const double n = ellipsoidRadius / std::sqrt(1.0 - eccentricity2 * s * s);
        height = std::fabs(std::cos(lat)) > 1e-9 ? p / std::cos(lat) - n
                                                 : std::fabs(xyz[2]) - n * (1.0 - eccentricity2);
        lat = std::atan2(xyz[2], p * (1.0 - eccentricity2 * n / (n + height)));
    }
    return {lat / degreesToRadians, longitudeOf(xyz) / degreesToRadians, height};
}

double altitudeDegrees(double latitude, double declination, double hourAngleHours) {
    const double phi = latitude * degreesToRadians, delta = declination * degreesToRadians;
    const double h = hourAngleHours * 15.0 * degreesToRadians;
    const double s =
        std::sin(phi) * std::sin(delta) + std::cos(phi) * std::cos(delta) * std::cos(h);
    return std::asin(std::fmax(-1.0, std::fmin(1.0, s))) / degreesToRadians;
}

AboveAltitude hoursAboveAltitude(double latitude, double declination, double minAltitude) {
    const double phi = latitude * degreesToRadians, delta = declination * degreesToRadians;
    const double denominator = std::cos(phi) * std::cos(delta);
    const double numerator =
        std::sin(minAltitude * degreesToRadians) - std::sin(phi) * std::sin(delta);
    // At a pole, or for a target at a pole, the altitude does not change.
    if (std::fabs(denominator) < 1e-12)
        return {numerator <= 0 ? AboveAltitude::always : AboveAltitude::never, 0.0};
    const double c = numerator / denominator;
    if (c > 1.0) return {AboveAltitude::never, 0.0};
    if (c <= -1.0) return {AboveAltitude::always, 12.0};
    return {AboveAltitude::between, std::acos(c) / degreesToRadians / 15.0};
}

Equatorial sunPosition(double mjd) {
    // The low-precision solar coordinates of the astronomical almanacs:
    // mean longitude and anomaly, the equation of centre, the obliquity.
    const double n = mjd - 51544.5;
    const double meanLongitude = 280.460 + 0.9856474 * n;
    const double g = (357.528 + 0.9856003 * n) * degreesToRadians;
    const double lambda =
        (meanLongitude + 1.915 * std::sin(g) + 0.020 * std::sin(2 * g)) * degreesToRadians;
    const double epsilon = (23.439 - 0.0000004 * n) * degreesToRadians;
    double ra =
        std::atan2(std::cos(epsilon) * std::sin(lambda), std::cos(lambda)) / degreesToRadians;
    if (ra < 0) ra += 360.0;
    return {ra, std::asin(std::sin(epsilon) * std::sin(lambda)) / degreesToRadians};
}

} // namespace mirvo::app
