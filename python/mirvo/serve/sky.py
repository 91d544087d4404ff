"""Where the target and the Sun stand during the night, for the altitude
view: the program's own sky (the apparent place of date, by the compiled
module), the site from the array centre of the simulated file, the target
and the night from the observation, and the program's rule for dating an
hour angle (the target's transit nearest to local midnight)."""

import numpy as np

from .. import _mirvo, _toml

_LABEL = "observation"


def night_view(sections, centre, row_mjds, step_hours=0.1):
    """The altitude view of an observation (`sections`, the dict
    mirvo.simulate takes) simulated at the array centre `centre`
    (geocentric X Y Z, metres): target and Sun altitude over apparent hour
    angles -12 to +12 h around the night's transit, and the apparent hour
    angle and altitude at every observed time (`row_mjds`, UTC). None
    without a night."""
    place, dut1, night = _mirvo.observation_sky(_toml.dumps(sections), _LABEL)
    if night is None:
        return None
    observer = _mirvo.Observer(list(centre), dut1)
    latitude, longitude, _ = _mirvo.site_of(list(centre))
    transit = _mirvo.transit_near_midnight(place, observer, night)
    hours = np.round(np.arange(-12.0, 12.0 + step_hours / 2, step_hours), 6)
    mjd, target, sun = _mirvo.moments_at_hour_angles(place, observer, transit, hours)
    rows = np.asarray(row_mjds, dtype=float)
    observed, _, altitude = _mirvo.sight_target(place, observer, rows)
    # The hour angle comes back within -12 to +12 h; a row beyond either
    # end of the night is put on the side of the transit it lies on.
    since = (rows - transit) * 24.0 * _mirvo.sidereal_rate
    observed = observed + 24.0 * np.round((since - observed) / 24.0)
    return {
        "latitude": latitude,
        "longitude": longitude,
        "hour_angle": hours.tolist(),
        "utc": ((mjd % 1.0) * 24.0).tolist(),
        "target": target.tolist(),
        "sun": sun.tolist(),
        "observed_hour_angle": observed.tolist(),
        "observed_altitude": altitude.tolist(),
    }
