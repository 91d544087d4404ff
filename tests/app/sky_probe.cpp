// Prints where the application core puts a target, one line of numbers per
// line read, for sky_astropy_check.py to hold against astropy. Each line
// read: X Y Z (geocentric metres), UT1 - UTC (s), RA, Dec (degrees),
// equinox (years), pmra, pmdec (mas/yr), parallax (mas), the night's MJD,
// the hour angle (hours), then a baseline bX bY bZ (metres, Earth-fixed).
// Each line written: MJD (UTC), apparent hour angle and declination
// (radians), altitude of the target and of the Sun (degrees), u v w (m).
#include "app/geometry.h"
#include "app/sky.h"

#include <cstdio>

int main() {
    using namespace mirvo::app;
    double x, y, z, dut1, ra, dec, equinox, pmRa, pmDec, parallax, night, hourAngle, bx, by, bz;
    while (std::scanf("%lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf", &x, &y, &z,
                      &dut1, &ra, &dec, &equinox, &pmRa, &pmDec, &parallax, &night, &hourAngle, &bx,
                      &by, &bz) == 15) {
        const CataloguePlace target{ra, dec, equinox, pmRa, pmDec, parallax};
        const Observer observer{{x, y, z}, dut1};
        const double transit = transitNearMidnight(target, observer, night);
        const Moment m = momentAtHourAngle(target, observer, transit, hourAngle);
        const Uvw uvw = projectBaseline({bx, by, bz}, m.target.hourAngle, m.target.declination,
                                        longitudeOf(observer.geocentric));
        std::printf("%.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g\n", m.mjd, m.target.hourAngle,
                    m.target.declination, m.target.altitude, m.sunAltitude, uvw.u, uvw.v, uvw.w);
    }
    return 0;
}
