"""The library's noise parameter record, member by member."""

import math
import numbers

import numpy as np

from . import _mirvo
from ._errors import Error

# name -> (type, default, unit, meaning, settable); the type is "real"
# (32-bit float), "integer" (32-bit) or "logical" (a bool here). Members
# that are not settable are the set-up's results.
PARAMETERS = {p[0]: p[1:] for p in _mirvo.noise_parameters()}


def _name(name):
    # ``lambda`` is a Python keyword: ``noise.lambda_`` stands for it.
    return "lambda" if name == "lambda_" else name


class NoiseRecord:
    """Every noise parameter of the library as an attribute, read from and
    written to the library's exported members (``mirvo.noise.teldiam = 1.8``).
    ``lambda`` (the observing wavelength, micrometres) is also spelt
    ``lambda_``. The names, units and defaults are those of the observation
    file's ``[noise]`` section; :meth:`describe` lists them. The members the
    noise set-up works out (``vinst``, ``framerate``, ...) are read only.

    The record belongs to the process: :func:`mirvo.simulate` and
    :func:`mirvo.convert` given ``noise={...}`` start from the defaults;
    :func:`mirvo.convert` with ``noise=None`` uses the members as they stand.
    """

    __slots__ = ()

    def __getattr__(self, name):
        name = _name(name)
        if name not in PARAMETERS:
            raise AttributeError(f"no noise parameter {name!r}")
        value = _mirvo.noise_get(name)
        kind = PARAMETERS[name][0]
        if kind == "logical":
            return bool(value)
        if kind == "integer":
            return int(value)
        # The shortest decimal that is this float32: 1.8, not 1.7999999523.
        return float(repr(np.float32(value)))

    def __setattr__(self, name, value):
        name = _name(name)
        if name not in PARAMETERS:
            raise AttributeError(f"no noise parameter {name!r}")
        _mirvo.noise_set(name, _checked(name, value))

    def __dir__(self):
        return sorted(PARAMETERS) + ["lambda_", "reset", "as_dict"]

    def reset(self):
        """Restores every member to its default and turns the conversion's
        noise switch off, as in a fresh process."""
        _mirvo.noise_reset()

    def describe(self):
        """One line per parameter: name, current value, unit and meaning."""
        lines = []
        for name, (kind, default, unit, meaning, settable) in PARAMETERS.items():
            note = "" if settable else " (worked out by the set-up)"
            lines.append(f"{name:36s} {getattr(self, name)!r:>10} {unit:8s} {meaning}{note}")
        return "\n".join(lines)

    def as_dict(self):
        """The current values, by name."""
        return {name: getattr(self, name) for name in PARAMETERS}

    def __repr__(self):
        return "mirvo.noise(" + ", ".join(f"{k}={v!r}" for k, v in self.as_dict().items()) + ")"


def _checked(name, value):
    kind = PARAMETERS[name][0]
    if not PARAMETERS[name][4]:
        raise Error(f"noise parameter {name} is worked out by the noise set-up; it is only read")
    if kind == "logical":
        if not isinstance(value, (bool, numbers.Integral)):
            raise Error(f"noise parameter {name} must be true or false, not {value!r}")
        return 1.0 if value else 0.0
    if not isinstance(value, numbers.Real) or isinstance(value, bool):
        raise Error(f"noise parameter {name} must be a number, not {value!r}")
    if kind == "integer":
        if value != int(value) or not -2**31 < value < 2**31:
            raise Error(f"noise parameter {name} must be a 32-bit integer, not {value!r}")
        return float(value)
    if not math.isfinite(value) or abs(value) > 3.4e38:
        raise Error(f"noise parameter {name} must be a finite number within float range, "
                    f"not {value!r}")
    return float(value)


noise = NoiseRecord()


def seed(n):
    """Restarts the library's random generator from `n` (0 to 2**32 - 1)."""
    if not isinstance(n, numbers.Integral) or not 0 <= n < 2**32:
        raise Error(f"a seed lies between 0 and 4294967295, not {n!r}")
    _mirvo.seed(int(n))
