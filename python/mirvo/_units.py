"""Units the package checks, as the program does."""

import numpy as np

from . import _mirvo
from ._errors import Error

_SHORTEST, _LONGEST = _mirvo.wavelength_limits  # micrometres
# Wavelengths read from files are single precision: 30 um stored there is
# 30.000001 um.
_SLACK = 1e-6
# The bounds in metres, as check_wavelength and the compiled evaluator
# compare them.
SHORTEST_METRES = _SHORTEST / 1e6 * (1 - _SLACK)
LONGEST_METRES = _LONGEST / 1e6 * (1 + _SLACK)


def check_wavelength(wavelength):
    """`wavelength` as an array of floats, metres; refuses one outside what
    the program simulates (0.3 to 30 um), which is most often a wavelength
    in micrometres or nanometres."""
    wavelength = np.asarray(wavelength, dtype=float)
    outside = ~((wavelength >= SHORTEST_METRES) & (wavelength <= LONGEST_METRES))
    if np.any(outside):
        bad = float(wavelength[outside].flat[0])
        raise Error(f"wavelength is {bad:g} m ({bad * 1e6:g} um), outside {_SHORTEST:g} to "
                    f"{_LONGEST:g} um; wavelengths are in metres here (1.6e-06 for 1.6 um)")
    return wavelength
