// Where the target and the Sun stand in a site's sky at a moment: the
// apparent place of date seen from the site (precession, nutation, annual
// and diurnal aberration, light deflection, proper motion and parallax),
// computed by ERFA with the IAU 2006/2000A models. Refraction is not
// applied: the place is the one above the atmosphere, which the geometric
// delay and so (u, v, w) follow.
#ifndef MIRVO_APP_SKY_H
#define MIRVO_APP_SKY_H

#include <array>

namespace mirvo::app {

// A target's catalogue place: mean right ascension and declination
// (degrees) of `equinox` (Julian years), at epoch J2000.0, with its proper
// motion (mas/yr; pmRa along the great circle, i.e. dRA/dt cos dec) and
// parallax (mas).
struct CataloguePlace {
    double ra = 0.0, dec = 0.0;
    double equinox = 2000.0;
    double pmRa = 0.0, pmDec = 0.0;
    double parallax = 0.0;
};

// The site, at the geocentric X Y Z (metres) of the array centre, and its
// clock: UT1 - UTC in seconds (0 unless the night's value is given). The
// pole is taken at the terrestrial pole: polar motion, a few tenths of an
// arcsecond, is left out.
struct Observer {
    std::array<double, 3> geocentric;
    double dut1 = 0.0;
};

// The target at one moment, as the site sees it.
struct Sighting {
    double hourAngle;   // local apparent hour angle, radians in [-pi, pi)
    double declination; // apparent declination of date, radians
    double altitude;    // degrees above the horizon, without refraction
};

// At `mjd`, a modified Julian date in UTC.
Sighting sightTarget(const CataloguePlace &target, const Observer &observer, double mjd);

// The Sun's altitude above the horizon (degrees, without refraction) at
// `mjd` (UTC).
double sunAltitude(const Observer &observer, double mjd);

// The target's transit nearest to local mean midnight of the night that
// begins on the evening of the calendar day `nightMJD` (the MJD of that
// day's 0 h UTC), to within a second: the time from which hour angles from
// -12 h to +12 h map onto one continuous stretch of time.
double transitNearMidnight(const CataloguePlace &target, const Observer &observer, double nightMJD);

// The moment (MJD, UTC) near `transit` at which the target has apparent
// hour angle `hourAngleHours`, with the target and the Sun as seen then.
struct Moment {
    double mjd;
    Sighting target;
    double sunAltitude; // degrees
};
Moment momentAtHourAngle(const CataloguePlace &target, const Observer &observer, double transit,
                         double hourAngleHours);

} // namespace mirvo::app

#endif
