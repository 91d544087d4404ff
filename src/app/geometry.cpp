#include "app/geometry.h"

#include <erfa.h>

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

double longitudeOf(const std::array<double, 3> &geocentric) {
    if (geocentric[0] == 0.0 && geocentric[1] == 0.0) return 0.0;
    return std::atan2(geocentric[1], geocentric[0]);
}

long modifiedJulianDay(int year, int month, int day) {
    double mjdZero = 0.0, mjd = 0.0;
    // Dates were checked as they were read; ERFA's calendar starts in 4713 BC.
    eraCal2jd(year, month, day, &mjdZero, &mjd);
    return std::lround(mjd);
}

namespace {

// ERFA's identifier of the WGS 84 ellipsoid.
constexpr int wgs84 = 1;

} // namespace

std::array<double, 3> geocentricOf(const Site &site) {
    std::array<double, 3> xyz{};
    eraGd2gc(wgs84, site.longitude * degreesToRadians, site.latitude * degreesToRadians,
             site.height, xyz.data());
    return xyz;
}

Site siteOf(const std::array<double, 3> &geocentric) {
    double xyz[3] = {geocentric[0], geocentric[1], geocentric[2]};
    double longitude = 0.0, latitude = 0.0, height = 0.0;
    eraGc2gd(wgs84, xyz, &longitude, &latitude, &height);
    return {latitude / degreesToRadians, longitudeOf(geocentric) / degreesToRadians, height};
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

} // namespace mirvo::app
