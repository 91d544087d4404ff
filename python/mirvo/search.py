"""The companion search of ``mirvo search`` from Python."""

import os

import numpy as np

from . import _mirvo
from .model import Model
from .oifits import OiData


def _array(rows):
    return np.array([[np.nan if v is None else v for v in row] for row in rows], dtype=float)


class SearchResult:
    """The outcome of :func:`mirvo.search`.

    Attributes
    ----------
    report : dict
        The report ``mirvo search --json`` writes, with the same keys.
    axis : numpy.ndarray
        Grid positions along x (east) and y (north), mas.
    chi2, ratio, ratio_error : numpy.ndarray
        Maps, ``[iy, ix]``; NaN outside the field.
    limits : dict
        sigma -> map of the flux ratio detected at that significance
        (3 and 5, with ``limits=True``); ``radius`` and ``curves`` (sigma ->
        azimuthal median against radius).
    companion : dict
        ``x``, ``y``, ``separation`` (mas), ``pa`` (degrees east of north),
        ``flux_ratio``, each with ``*_error``, and ``delta_mag``.
    significance, local_significance, delta_chi2 : float
    model : Model
        The primary with the best companion.
    """

    def __init__(self, report, components):
        self.report = report
        self.axis = np.array(report["axis"], dtype=float)
        self.chi2 = _array(report["chi2_map"])
        self.ratio = _array(report["ratio_map"])
        self.ratio_error = _array(report["ratio_error_map"])
        self.limits = {int(x["sigma"]): _array(x["map"]) for x in report["limits"]}
        self.radius = np.array(report["limits"][0]["radius"]) if report["limits"] else None
        self.curves = {int(x["sigma"]): np.array(x["curve"], dtype=float)
                       for x in report["limits"]}
        self.companion = report["companion"]
        self.significance = report["significance"]
        self.local_significance = report["local_significance"]
        self.delta_chi2 = report["delta_chi2"]
        self.model = Model(components)

    def __repr__(self):
        c = self.companion
        return (f"SearchResult(companion at {c['separation']:.4g} mas, PA {c['pa']:.4g} deg, "
                f"ratio {c['flux_ratio']:.3g}; {self.significance:.1f} sigma)")


def search(data, model=None, *, use=None, insname=None, target_id=None, extent=None, step=None,
           limits=False, threads=None, max_iterations=100, fits=None):
    """Searches for a companion as ``mirvo search`` does.

    Parameters
    ----------
    data : path, OiData, or a list of them
        OIFITS files, searched together.
    model : path, optional
        The primary's model file; by default a uniform disk of free
        diameter, fitted first.
    extent, step : float, optional
        The field's radius and the grid step, mas (default: lambda/B_min
        capped by bandwidth smearing, and lambda/(4 B_max)).
    limits : bool
        Also the flux ratio detected at 3 and 5 sigma at every position.
    fits : path, optional
        Also write the maps as a FITS image.

    Returns
    -------
    SearchResult

    Raises
    ------
    mirvo.Error
        Unreadable data or model, a field without positions.

    Examples
    --------
    >>> found = mirvo.search("binary.fits", limits=True)   # doctest: +SKIP
    >>> found.companion["separation"], found.significance  # doctest: +SKIP
    """
    files = data if isinstance(data, (list, tuple)) else [data]
    paths = [os.fspath(f.path if isinstance(f, OiData) else f) for f in files]
    text, label = "", "a uniform disk"
    if model is not None:
        label = os.fspath(model)
        text = _mirvo.read_text(label)
    report, components = _mirvo.search(paths, text, label, list(use or ()), insname or "",
                                       -1 if target_id is None else int(target_id),
                                       float(extent or 0), float(step or 0), bool(limits),
                                       0 if threads is None else int(threads),
                                       int(max_iterations),
                                       "" if fits is None else os.fspath(fits))
    return SearchResult(report, components)
