"""Time stamps, (u, v) and altitudes held against astropy's apparent place.

The application core (through sky_probe) puts a target at an apparent hour
angle on a night; astropy, with its IERS download off and UT1 - UTC as the
program takes it, says where the target and the Sun stand at that moment.
Over a table of sites in both hemispheres, targets at high and low
declination, near a pole, near 0 h and 12 h of right ascension, with and
without proper motion and parallax, nights from 2000 to 2040 and hour
angles across the night:

- the time stamps put the target within 0.1 s of the requested hour angle,
- (u, v) of 300 m baselines agree within 1 mm,
- the target's altitude within 1 arcsecond, the Sun's within 0.01 degree.

Then the same for the bundled binary example as `mirvo simulate` writes it:
its OIFITS time stamps and UCOORD, VCOORD.

    sky_astropy_check.py SKY_PROBE MIRVO_PROGRAM EXAMPLES_DIR
"""
import os
import subprocess
import sys
import tempfile
import warnings

import numpy as np

from astropy.utils import iers

iers.conf.auto_download = False

import astropy.units as u  # noqa: E402
from astropy.coordinates import (AltAz, Distance, EarthLocation, FK5,  # noqa: E402
                                 HADec, SkyCoord, erfa_astrom, get_sun)
from astropy.io import fits  # noqa: E402
from astropy.time import Time  # noqa: E402

# The program leaves polar motion out (a few tenths of an arcsecond); so
# does the reference, which would otherwise take it from its bundled table.
erfa_astrom.get_polar_motion = lambda time: (np.zeros(np.shape(time.jd)),) * 2
warnings.simplefilter("ignore")  # leap-second and IERS table ages

SIDEREAL_RATE = 1.00273790935  # sidereal seconds per second of UTC

SITES = {  # geodetic latitude, east longitude (degrees), height (m)
    "south Chile": (-24.6272, -70.4042, 2635.0),
    "south Australia": (-31.2754, 149.0672, 1165.0),
    "north Hawaii": (19.8207, -155.4681, 4205.0),
    "north Europe": (52.9, 6.6, 20.0),
}

TARGETS = {  # ra, dec (deg), equinox, pmra, pmdec (mas/yr), parallax (mas)
    "high north": (201.3, 75.0, 2000.0, 0, 0, 0),
    "high south": (95.99, -52.7, 2000.0, 0, 0, 0),
    "low, near 0 h": (2.5, 0.3, 2000.0, 0, 0, 0),
    "near 12 h": (178.9, -10.2, 2000.0, 0, 0, 0),
    "near the north pole": (37.95, 89.26, 2000.0, 44.5, -11.9, 7.5),
    "near the south pole": (317.2, -88.96, 2000.0, 0, 0, 0),
    "fast and near": (269.4521, 4.6934, 2000.0, -802.8, 10362.5, 548.3),
    "equinox 2025": (101.6, -16.8, 2025.0, 0, 0, 0),
}

NIGHTS = ["2000-01-01", "2012-06-30", "2025-04-10", "2031-09-15", "2040-12-31"]
HOUR_ANGLES = [-5.0, -2.5, 0.0, 1.5, 4.0]
BASELINES = np.array([[300.0, 0, 0], [0, 300.0, 0], [0, 0, 300.0], [173.2, -173.2, 173.2]])
DUT1 = {"2012-06-30": 0.4}  # one night with a UT1 - UTC of its own


def probe(program, cases):
    text = "".join(" ".join(f"{x:.17g}" for x in case) + "\n" for case in cases)
    out = subprocess.run([program], input=text, capture_output=True, text=True, check=True)
    return np.array([[float(x) for x in line.split()] for line in out.stdout.splitlines()])


def catalogue(target, n):
    """The target's catalogue place, n times over."""
    ra, dec, equinox, pmra, pmdec, parallax = target
    frame = "icrs" if equinox == 2000.0 else FK5(equinox=Time(equinox, format="jyear"))
    extra = {}
    if parallax:
        extra = dict(pm_ra_cosdec=np.full(n, pmra) * u.mas / u.yr,
                     pm_dec=np.full(n, pmdec) * u.mas / u.yr,
                     distance=Distance(parallax=np.full(n, parallax) * u.mas),
                     obstime=Time("J2000.0"))
    return SkyCoord(np.full(n, ra) * u.deg, np.full(n, dec) * u.deg, frame=frame, **extra)


def reference(location, coord, mjd, dut1):
    """Apparent hour angle, altitude and azimuth (deg) and the Sun's altitude."""
    time = Time(mjd, format="mjd", scale="utc")
    time.delta_ut1_utc = dut1
    # astropy's frames leave the target where it was at its epoch.
    if "s" in coord.data.differentials:
        coord = coord.apply_space_motion(new_obstime=time)
    hadec = coord.transform_to(HADec(obstime=time, location=location, pressure=0))
    altaz = coord.transform_to(AltAz(obstime=time, location=location, pressure=0))
    sun = get_sun(time).transform_to(AltAz(obstime=time, location=location, pressure=0))
    return (hadec.ha.wrap_at(12 * u.hourangle).hour, altaz.alt.deg, altaz.az.deg, sun.alt.deg)


def projections(location, alt, az, baselines):
    """u, v of Earth-fixed baselines for a target at `alt`, `az` (degrees).

    The direction to the target, from its altitude and azimuth in the
    site's horizon frame, taken to Earth-fixed axes; u along the east on the
    sky (the pole crossed with the direction), v towards the north."""
    lat = location.geodetic.lat.rad
    lon = location.geodetic.lon.rad
    a, z = np.radians(alt), np.radians(az)
    east, north, up = np.cos(a) * np.sin(z), np.cos(a) * np.cos(z), np.sin(a)
    e = np.array([-np.sin(lon), np.cos(lon), 0.0])
    n = np.array([-np.sin(lat) * np.cos(lon), -np.sin(lat) * np.sin(lon), np.cos(lat)])
    v_up = np.array([np.cos(lat) * np.cos(lon), np.cos(lat) * np.sin(lon), np.sin(lat)])
    s = np.outer(east, e) + np.outer(north, n) + np.outer(up, v_up)
    u_hat = np.cross([0.0, 0.0, 1.0], s)
    u_hat /= np.linalg.norm(u_hat, axis=1)[:, None]
    v_hat = np.cross(s, u_hat)
    return np.sum(baselines * u_hat, axis=1), np.sum(baselines * v_hat, axis=1)


def seconds_off(ha, wanted):
    """Hours of hour angle between two, as seconds of UTC."""
    return np.abs((ha - wanted + 12.0) % 24.0 - 12.0) * 3600.0 / SIDEREAL_RATE


def check_table(program):
    worst = {"time": 0.0, "uv": 0.0, "alt": 0.0, "sun": 0.0}
    failures = []
    for site_name, (lat, lon, height) in SITES.items():
        location = EarthLocation.from_geodetic(lon * u.deg, lat * u.deg, height * u.m)
        xyz = [c.to_value(u.m) for c in location.geocentric]
        for target_name, target in TARGETS.items():
            cases, wanted, dut1s = [], [], []
            for night in NIGHTS:
                mjd0 = Time(night, scale="utc").mjd
                dut1 = DUT1.get(night, 0.0)
                for ha in HOUR_ANGLES:
                    for b in BASELINES:
                        cases.append(xyz + [dut1, *target, mjd0, ha, *b])
                        wanted.append(ha)
                        dut1s.append(dut1)
            got = probe(program, cases)
            mjd = got[:, 0]
            coord = catalogue(target, len(mjd))
            ha, alt, az, sun = reference(location, coord, mjd, np.array(dut1s))
            uu, vv = projections(location, alt, az, np.array(cases)[:, -3:])
            deviations = {
                "time": seconds_off(ha, np.array(wanted)),
                "uv": np.hypot(got[:, 5] - uu, got[:, 6] - vv),
                "alt": np.abs(got[:, 3] - alt) * 3600.0,
                "sun": np.abs(got[:, 4] - sun),
            }
            limits = {"time": 0.1, "uv": 1e-3, "alt": 1.0, "sun": 0.01}
            for key, values in deviations.items():
                worst[key] = max(worst[key], float(values.max()))
                if values.max() > limits[key]:
                    k = int(values.argmax())
                    failures.append(f"{site_name}, {target_name}, MJD {mjd[k]:.6f}, hour angle "
                                    f"{wanted[k]} h: {key} off by {values[k]:.4g}")
    print(f"table: time stamps within {worst['time']:.4f} s, (u, v) within "
          f"{worst['uv'] * 1000:.4f} mm, altitudes within {worst['alt']:.4f} arcsec, "
          f"the Sun within {worst['sun']:.5f} deg")
    return failures


def check_program(mirvo, examples):
    """The bundled binary example as the program writes it."""
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "binary4.fits")
        subprocess.run([mirvo, "simulate", os.path.join(examples, "binary4.toml"), "-o", out],
                       check=True, capture_output=True)
        with fits.open(out) as f:
            vis2 = f["OI_VIS2"].data
            array = f["OI_ARRAY"]
            xyz = {int(i): np.array(p, dtype=float)
                   for i, p in zip(array.data["STA_INDEX"], array.data["STAXYZ"])}
            centre = [array.header["ARRAYX"], array.header["ARRAYY"], array.header["ARRAYZ"]]
            target = f["OI_TARGET"].data[0]
            mjd = np.array(vis2["MJD"], dtype=float)
            coord = catalogue((target["RAEP0"], target["DECEP0"], 2000.0, 0, 0, 0), len(mjd))
            baselines = np.array([xyz[int(j)] - xyz[int(i)] for i, j in vis2["STA_INDEX"]])
            ucoord = np.array(vis2["UCOORD"], dtype=float)
            vcoord = np.array(vis2["VCOORD"], dtype=float)
    location = EarthLocation.from_geocentric(*centre, unit=u.m)
    ha, alt, az, _ = reference(location, coord, mjd, 0.0)
    # The example's hour angles, -2 to +2 h: six rows each.
    wanted = np.repeat([-2.0, -1.0, 0.0, 1.0, 2.0], 6)
    time_off = seconds_off(ha, wanted)
    uu, vv = projections(location, alt, az, baselines)
    uv_off = np.hypot(ucoord - uu, vcoord - vv)
    print(f"binary4.toml: time stamps within {time_off.max():.4f} s, (u, v) within "
          f"{uv_off.max() * 1000:.4f} mm")
    # The file holds the time to a float's second and u, v as floats.
    if time_off.max() > 0.1:
        failures.append(f"binary4.toml: a time stamp {time_off.max():.3f} s off")
    if uv_off.max() > 1e-3:
        failures.append(f"binary4.toml: (u, v) {uv_off.max() * 1000:.3f} mm off")
    return failures


def main():
    probe_program, mirvo, examples = sys.argv[1:4]
    failures = check_table(probe_program) + check_program(mirvo, examples)
    for line in failures:
        print("FAIL:", line)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
