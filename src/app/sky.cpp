#include "app/sky.h"

#include "app/geometry.h"

#include <erfa.h>

#include <cmath>

namespace mirvo::app {
namespace {

// ERFA takes a date as two parts of a Julian date; an MJD is the second
// part after this one, which keeps the full precision of the MJD.
constexpr double mjdZero = 2400000.5;
constexpr double twoPi = 2.0 * pi;
// ERFA's identifier of the WGS 84 ellipsoid.
constexpr int wgs84 = 1;

// The star-independent parameters at `mjd` (UTC): the Earth's position and
// velocity, precession-nutation and the Earth's rotation, with zero
// pressure, so no refraction.
eraASTROM skyAt(const Observer &observer, double mjd) {
    double xyz[3] = {observer.geocentric[0], observer.geocentric[1], observer.geocentric[2]};
    double longitude = 0.0, latitude = 0.0, height = 0.0;
    eraGc2gd(wgs84, xyz, &longitude, &latitude, &height);
    eraASTROM astrom;
    double equationOfOrigins = 0.0;
    // A positive status marks a date beyond the leap seconds ERFA knows of:
    // the last one known is kept, as every time library does.
    eraApco13(mjdZero, mjd, observer.dut1, longitude, latitude, height, 0.0, 0.0, 0.0, 0.0, 0.0,
              0.0, &astrom, &equationOfOrigins);
    return astrom;
}

// The catalogue place as ERFA takes it: ICRS right ascension and
// declination at J2000.0 (radians), dRA/dt and dDec/dt (radians per Julian
// year) and parallax (arcseconds).
struct IcrsPlace {
    double ra, dec, pmRa, pmDec, parallax;
};

IcrsPlace icrsOf(const CataloguePlace &target) {
    double ra = target.ra * degreesToRadians, dec = target.dec * degreesToRadians;
    if (target.equinox != 2000.0) {
        // A mean place of another equinox is precessed back to J2000 with
        // the precession its catalogues were made with (IAU 1976).
        double epoch1 = 0.0, epoch2 = 0.0;
        eraEpj2jd(target.equinox, &epoch1, &epoch2);
        double toEquinox[3][3];
        eraPmat76(epoch1, epoch2, toEquinox);
        double there[3], here[3];
        eraS2c(ra, dec, there);
        eraTrxp(toEquinox, there, here);
        eraC2s(here, &ra, &dec);
        ra = eraAnp(ra);
    }
    // At a pole dRA/dt has no meaning; the motion there is left out.
    const double c = std::cos(dec);
    const double pmRa = c > 1e-12 ? target.pmRa * milliarcsecond / c : 0.0;
    return {ra, dec, pmRa, target.pmDec * milliarcsecond, target.parallax / 1000.0};
}

Sighting sight(const IcrsPlace &place, eraASTROM &astrom) {
    double ri = 0.0, di = 0.0;
    eraAtciq(place.ra, place.dec, place.pmRa, place.pmDec, place.parallax, 0.0, &astrom, &ri, &di);
    double azimuth = 0.0, zenithDistance = 0.0, hourAngle = 0.0, dec = 0.0, ra = 0.0;
    eraAtioq(ri, di, &astrom, &azimuth, &zenithDistance, &hourAngle, &dec, &ra);
    return {std::remainder(hourAngle, twoPi), dec, 90.0 - zenithDistance / degreesToRadians};
}

} // namespace

namespace {

double sunAltitude(eraASTROM &astrom) {
    // The Sun is where the site's heliocentric direction points back to;
    // the site's own position is in it, so the Sun's parallax is too.
    double towardsSun[3] = {-astrom.eh[0], -astrom.eh[1], -astrom.eh[2]};
    double aberrated[3], ofDate[3];
    eraAb(towardsSun, astrom.v, astrom.em, astrom.bm1, aberrated);
    eraRxp(astrom.bpn, aberrated, ofDate);
    double ri = 0.0, di = 0.0;
    eraC2s(ofDate, &ri, &di);
    double azimuth = 0.0, zenithDistance = 0.0, hourAngle = 0.0, dec = 0.0, ra = 0.0;
    eraAtioq(eraAnp(ri), di, &astrom, &azimuth, &zenithDistance, &hourAngle, &dec, &ra);
    return 90.0 - zenithDistance / degreesToRadians;
}

} // namespace

Sighting sightTarget(const CataloguePlace &target, const Observer &observer, double mjd) {
    eraASTROM astrom = skyAt(observer, mjd);
    return sight(icrsOf(target), astrom);
}

double sunAltitude(const Observer &observer, double mjd) {
    eraASTROM astrom = skyAt(observer, mjd);
    return sunAltitude(astrom);
}

double transitNearMidnight(const CataloguePlace &target, const Observer &observer,
                           double nightMJD) {
    // Local mean midnight at the end of the night's first calendar day.
    const double midnight = nightMJD + 1.0 - longitudeOf(observer.geocentric) / twoPi;
    return midnight - sightTarget(target, observer, midnight).hourAngle / twoPi / siderealRate;
}

Moment momentAtHourAngle(const CataloguePlace &target, const Observer &observer, double transit,
                         double hourAngleHours) {
    const IcrsPlace place = icrsOf(target);
    const double wanted = hourAngleHours * 15.0 * degreesToRadians;
    double mjd = transit + wanted / twoPi / siderealRate;
    // Newton steps on the hour angle, which advances at the sidereal rate.
    // Over the second or so they move, only the Earth's rotation changes
    // measurably, so the rest of the parameters are kept.
    eraASTROM astrom = skyAt(observer, mjd);
    Sighting seen = sight(place, astrom);
    for (int step = 0; step < 4; ++step) {
        const double days = std::remainder(wanted - seen.hourAngle, twoPi) / twoPi / siderealRate;
        if (std::fabs(days) < 1e-12) break; // a tenth of a microsecond
        mjd += days;
        double ut1a = 0.0, ut1b = 0.0;
        eraUtcut1(mjdZero, mjd, observer.dut1, &ut1a, &ut1b);
        eraAper13(ut1a, ut1b, &astrom);
        seen = sight(place, astrom);
    }
    return {mjd, seen, sunAltitude(astrom)};
}

} // namespace mirvo::app
