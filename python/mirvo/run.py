"""Simulations and conversions into OIFITS files."""

import os

import numpy as np

from . import _mirvo, _toml
from ._errors import Error
from ._signals import terminate_cleanly

_LABEL = "observation"


def _observation_text(observation):
    if isinstance(observation, dict):
        return _toml.dumps(observation), _LABEL, True
    if isinstance(observation, (str, os.PathLike)):
        path = os.fspath(observation)
        return _mirvo.read_text(path), path, False
    raise Error("an observation is a dict or the path of an observation file, "
                    f"not a {type(observation).__name__}")


def _call(generated, label, function, *args):
    try:
        with terminate_cleanly():
            return function(*args)
    except Error as e:
        if not generated:
            raise
        raise Error(_toml.clean_message(str(e), label)) from None


def simulate(observation, out, like=None, *, from_vis=False, target=None, target_id=None,
             insname=None, errors="model", error_scale=1.0, adf=None, oifits=None,
             flux=None, verbose=False):
    """Simulates an observation and writes it as an OIFITS file.

    Parameters
    ----------
    observation : dict or path
        An observation file, or a dict with its sections (``{"array": {...},
        "target": {...}, "observation": {...}, "spectrum": {...},
        "instrument": {...}, "noise": {...}, "output": {...}, "source": [{...},
        ...]}``),
        the same keys and units. Relative paths in a dict are taken from the
        current folder, in a file from the file's folder.
    out : path
        OIFITS file to write. It appears only when the conversion succeeded.
    like : path, optional
        An OIFITS file whose coverage replaces the observation's ``[array]``,
        ``[target]``, ``[observation]`` and ``[spectrum]`` (which must then be
        absent). The output keeps the file's own structure for the target:
        every instrument (`insname` keeps some), its channels exactly, every
        array, every OI_VIS2, OI_VIS and OI_T3 row with its stations,
        coordinates, MJD and flags, the model's values in place of the
        observed ones. With `from_vis` (rows of OI_VIS) or `adf` (stations
        from an Array Description File) the rows of one instrument go
        through the conversion as a UV table instead. The report's
        ``coverage`` describes what was taken.
    insname : str or list of str, optional
        With `like`, the instruments to keep (default: every one).
    errors : {"model", "like"}
        With `like`, the error bars: the noise model's, or the file's own
        (VIS2ERR, VISAMPERR, VISPHIERR, T3AMPERR, T3PHIERR) times
        `error_scale`; with noise and ``randomizeoutput`` each value is
        drawn with its error, tables in file order, rows, then channels.
        Points the file gives no usable error keep the model's.
    target : str or int, optional
        With `like`, the target whose rows to take when the file holds
        several: its name as in OI_TARGET (any letter case; rows of one name
        are one target) or its TARGET_ID.
    target_id : int, optional
        With `like`, exactly the rows of this TARGET_ID.
    oifits : {1, 2}, optional
        OIFITS version of the file; default: the observation's ``[output]
        oifits``, else 1. Version 2 takes its primary header's values from
        the rest of ``[output]`` (``observer``, ``prog_id``, ...).
    flux : bool, optional
        Write the source's spectrum as an OI_FLUX table (version 2 only);
        default: the observation's ``[output] flux``, else False.
    verbose : bool
        Let the library print its own lines (noise set-up, progress).

    Returns
    -------
    dict
        The program's report: ``stations``, ``station_count``, ``baselines``,
        ``time_groups``, ``channels``, ``wavelength_range`` (metres),
        ``rows``, ``closures``, ``noise`` (the instrument, or None),
        ``perturbed`` (values drawn around their exact ones),
        ``instrument``, ``integration_time`` and ``noise_time`` (seconds),
        ``altitudes`` (lowest and highest of the target, degrees, or None),
        ``coverage`` (with `like`), ``output``, ``oifits`` (the version
        written) and ``warnings`` (one line each: the run's own, then the
        library's).

    Raises
    ------
    mirvo.Error
        For bad input or a failed conversion, with its one-line message.

    Notes
    -----
    The noise record is first set to its defaults, then to the
    observation's ``[noise]`` values, and the random generator is restarted
    from ``[instrument] seed`` or the seed of a fresh process: a result never
    depends on earlier calls.
    """
    text, label, generated = _observation_text(observation)
    version = _version(oifits)
    spectrum = -1 if flux is None else int(bool(flux))
    if like is None:
        return _call(generated, label, _mirvo.simulate, text, label, os.fspath(out), version,
                     spectrum, verbose)
    return _call(generated, label, _mirvo.simulate_like, text, label, os.fspath(out),
                 os.fspath(like), bool(from_vis), target_id,
                 None if target is None else str(target),
                 [insname] if isinstance(insname, str) else list(insname or ()),
                 None if adf is None else os.fspath(adf), str(errors), float(error_scale),
                 version, spectrum, verbose)


def convert(table, *, array, target, spectrum, out, instrument=None, noise=None, output=None,
            oifits=None, verbose=False):
    """Converts a UV table into an OIFITS file.

    Parameters
    ----------
    table : array_like, shape (rows, 7 + 3 n)
        float32 rows: u, v, w (metres), date (MJD), time of day (seconds),
        station 1, station 2, then real part, imaginary part and error for
        each of the n channels.
    array, target, spectrum, instrument, noise, output : dict
        The observation file's sections of the same names, with the same
        keys: ``array={"file": "array4.adf", "name": "DEMO", "center": [X, Y,
        Z]}``, ``target={"name": ..., "ra": ..., "dec": ...}``,
        ``spectrum={"ref_wavelength": 2.2, "step": 0.05}``,
        ``instrument={"name": "DEMO"}`` (default: ``"NONE"``, no noise).
    out : path
        OIFITS file to write.
    noise : dict, optional
        Given, the noise record is set to its defaults and then to these
        values, and the generator restarts from ``instrument["seed"]`` or the
        seed of a fresh process. None: the record's members are used as they
        stand (see :data:`mirvo.noise`), as a host of the library does.
    oifits : {1, 2}, optional
        OIFITS version of the file, as for :func:`simulate`.
    verbose : bool
        Let the library print its own lines.

    Returns
    -------
    dict
        The report, as :func:`simulate` returns it (``stations`` is a count).

    Raises
    ------
    mirvo.Error
        For bad input or a failed conversion; nothing is written then.
    """
    table = np.asarray(table)
    if table.dtype != np.float32:
        raise Error(f"the table must be float32, not {table.dtype}")
    sections = {"array": array, "target": target, "spectrum": spectrum}
    if instrument is not None:
        sections["instrument"] = instrument
    if noise is not None:
        sections["noise"] = noise
    if output is not None:
        sections["output"] = output
    text = _toml.dumps(sections)
    return _call(True, _LABEL, _mirvo.convert, np.ascontiguousarray(table), text, _LABEL,
                 os.fspath(out), noise is not None, _version(oifits), verbose)


def _version(oifits):
    """0 leaves the version to the observation."""
    if oifits is None:
        return 0
    if isinstance(oifits, bool) or not isinstance(oifits, (int, np.integer)) or oifits not in (1, 2):
        raise Error(f"oifits must be 1 or 2, not {oifits!r}")
    return int(oifits)
