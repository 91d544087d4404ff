"""Where the target and the Sun stand during the night, for the altitude
view: the site from the array centre of the simulated file, the target from
its OI_TARGET, and the program's rules for dating an hour angle (the
target's transit nearest to local midnight, at the sidereal rate)."""

import datetime

import numpy as np

SIDEREAL_RATE = 1.00273790935
# WGS 84: equatorial radius (m) and flattening.
_RADIUS = 6378137.0
_FLATTENING = 1.0 / 298.257223563
_E2 = _FLATTENING * (2.0 - _FLATTENING)
_J2000 = 51544.5  # MJD of J2000.0


def modified_julian_day(date):
    """MJD of 0 h UT of a date, a `datetime.date` or "YYYY-MM-DD"."""
    if isinstance(date, str):
        date = datetime.date.fromisoformat(date)
    return float(date.toordinal() - datetime.date(1858, 11, 17).toordinal())


def site_of(centre):
    """Geodetic latitude and east longitude (degrees) of a geocentric X Y Z
    in metres."""
    x, y, z = (float(c) for c in centre)
    p = np.hypot(x, y)
    lat = np.arctan2(z, p * (1.0 - _E2))
    for _ in range(10):
        n = _RADIUS / np.sqrt(1.0 - _E2 * np.sin(lat) ** 2)
        height = p / np.cos(lat) - n if abs(np.cos(lat)) > 1e-9 else abs(z) - n * (1.0 - _E2)
        lat = np.arctan2(z, p * (1.0 - _E2 * n / (n + height)))
    longitude = 0.0 if x == 0.0 and y == 0.0 else np.degrees(np.arctan2(y, x))
    return float(np.degrees(lat)), float(longitude)


def sidereal_hours(mjd):
    """Greenwich mean sidereal time in hours, [0, 24)."""
    return np.mod(18.697374558 + 24.06570982441908 * (np.asarray(mjd) - _J2000), 24.0)


def transit_mjd(night_mjd, ra, longitude):
    """The transit of a target of right ascension `ra` (degrees) nearest to
    local mean midnight of the night that begins on the day `night_mjd`."""
    midnight = night_mjd + 1.0 - longitude / 360.0
    lst = sidereal_hours(midnight) + longitude / 15.0
    at_midnight = np.mod(lst - ra / 15.0 + 12.0, 24.0) - 12.0
    return midnight - at_midnight / 24.0 / SIDEREAL_RATE


def altitude(latitude, declination, hour_angle):
    """Altitude (degrees) at hour angles in hours."""
    phi, delta = np.radians(latitude), np.radians(declination)
    h = np.radians(np.asarray(hour_angle, dtype=float) * 15.0)
    s = np.sin(phi) * np.sin(delta) + np.cos(phi) * np.cos(delta) * np.cos(h)
    return np.degrees(np.arcsin(np.clip(s, -1.0, 1.0)))


def sun_position(mjd):
    """The Sun's right ascension and declination (degrees), to about 0.01
    degree: the almanac's low-precision formulae."""
    n = np.asarray(mjd, dtype=float) - _J2000
    mean_longitude = 280.460 + 0.9856474 * n
    g = np.radians(357.528 + 0.9856003 * n)
    ecliptic = np.radians(mean_longitude + 1.915 * np.sin(g) + 0.020 * np.sin(2 * g))
    epsilon = np.radians(23.439 - 0.0000004 * n)
    ra = np.mod(np.degrees(np.arctan2(np.cos(epsilon) * np.sin(ecliptic), np.cos(ecliptic))), 360)
    return ra, np.degrees(np.arcsin(np.sin(epsilon) * np.sin(ecliptic)))


def night_view(night, ra, dec, centre, row_mjds, step_hours=0.1):
    """The altitude view: target and Sun altitude over hour angles -12 to
    +12 h around the night's transit, and the hour angle and altitude of
    every observed time (`row_mjds`, the distinct MJDs of the rows)."""
    latitude, longitude = site_of(centre)
    transit = transit_mjd(modified_julian_day(night), ra, longitude)
    hours = np.round(np.arange(-12.0, 12.0 + step_hours / 2, step_hours), 6)
    mjd = transit + hours / 24.0 / SIDEREAL_RATE
    sun_ra, sun_dec = sun_position(mjd)
    sun_hour_angle = sidereal_hours(mjd) + longitude / 15.0 - sun_ra / 15.0
    observed = (np.asarray(row_mjds, dtype=float) - transit) * 24.0 * SIDEREAL_RATE
    return {
        "latitude": latitude,
        "longitude": longitude,
        "hour_angle": hours.tolist(),
        "utc": ((mjd % 1.0) * 24.0).tolist(),
        "target": altitude(latitude, dec, hours).tolist(),
        "sun": altitude(latitude, sun_dec, sun_hour_angle).tolist(),
        "observed_hour_angle": observed.tolist(),
        "observed_altitude": altitude(latitude, dec, observed).tolist(),
    }
