"""Model fitting: the engine of `mirvo fit` (Ceres Solver) from Python."""

import math
import os

import numpy as np

from . import _mirvo, _toml
from ._errors import Error
from .model import Model, _set_value, _value_of
from .oifits import OiData


_OBSERVABLES = ("v2", "visamp", "t3phi", "t3amp")


class FitResult:
    """The outcome of :func:`mirvo.fit`.

    Attributes
    ----------
    report : dict
        The report ``mirvo fit --json`` writes, with the same keys (see the
        fitting page of the documentation); numbers that are not finite,
        null in the file, are float NaN here.
    model : Model
        The model with the fitted values.
    names : tuple of str
        The free parameters, ``"source[N].key"``, in covariance order.
    values, errors, scaled_errors : numpy.ndarray
        Their best values, 1-sigma errors from the covariance, and the same
        scaled by sqrt(reduced chi2) (NaN where the data do not constrain a
        parameter). Units: milliarcseconds, degrees, plain numbers, as in
        observation files.
    covariance : numpy.ndarray
        Free x free.
    chi2, reduced_chi2 : float
    points_used, degrees_of_freedom : int
        ``points`` is ``points_used`` under its earlier name.
    points_per, left_out : dict
        Points used and points left out (flagged, null, no positive error)
        by observable: ``v2``, ``visamp``, ``t3phi``, ``t3amp``.
        ``points_per`` is the report's ``points``.
    converged : bool
        False when the solver stopped without converging; ``solver_reason``
        says why.
    target_id, target : int, str
        The report's ``target["id"]`` and ``target["name"]``.
    parameters : list of dict
        Every parameter, fixed ones too: ``name``, ``component`` (from 1),
        ``free``, ``value``, ``error``, ``scaled_error`` (NaN for fixed
        ones) and, for free ones, ``at_bound``.
    correlations : list of dict
        ``first``, ``second`` (names) and ``value``, largest magnitude first.
    derived : list of dict
        For every component offset from the first: ``component`` (from 1),
        ``separation`` (mas), ``pa`` (degrees east of north), ``flux_ratio``
        (to the first component), each with ``*_error`` from the
        covariance, ``delta_mag``, and ``bootstrap`` (mean, std, p16, p50,
        p84 of each) when a bootstrap ran.
    bootstrap : dict or None
        ``samples``, ``failed``, ``groups``, ``by``, ``seed``,
        ``parameters`` (name, mean, std, p16, p50, p84), ``correlation``
        (free x free) and ``values`` (one row per converged fit).
    warnings : list of str
        What ``mirvo fit`` prints as ``warning:`` lines.
    files : list of dict
        The report's ``files``: the data files in the order given, each with
        its ``path`` and its ``points`` by observable.
    """

    # Earlier names of the report's fields, kept as attributes.
    _aliases = {"points": "points_used", "points_per": "points"}

    def __init__(self, report, components):
        self.report = report
        self.model = Model(components)
        nan = float("nan")
        self.parameters = [{"error": nan, "scaled_error": nan, **p} for p in report["parameters"]]
        index = {p["name"]: k for k, p in enumerate(self.parameters)}
        free = [self.parameters[index[name]] for name in report["free_parameters"]]
        self.names = tuple(p["name"] for p in free)
        self.values = np.array([p["value"] for p in free])
        self.errors = np.array([p["error"] for p in free])
        self.scaled_errors = np.array([p["scaled_error"] for p in free])
        self.covariance = np.array(report["covariance"], dtype=float).reshape(len(free), len(free))
        for key in ("covariance_singular", "chi2", "reduced_chi2", "points_used",
                    "degrees_of_freedom", "left_out", "starts", "starts_at_best", "converged",
                    "solver_reason", "iterations", "residual_evaluations",
                    "jacobian_evaluations", "instruments", "correlations", "files"):
            setattr(self, key, report[key])
        for alias, key in self._aliases.items():
            setattr(self, alias, report[key])
        # By observable in the order of --use's names, as before.
        for key in ("points_per", "left_out"):
            setattr(self, key, {o: getattr(self, key)[o] for o in _OBSERVABLES})
        self.derived = report.get("derived", [])
        self.bootstrap = report.get("bootstrap")
        self.warnings = report.get("warnings", [])
        self.target_id = report["target"]["id"]
        self.target = report["target"]["name"]

    def __getitem__(self, name):
        """(value, error) of a free parameter."""
        try:
            k = self.names.index(name)
        except ValueError:
            raise KeyError(f"no free parameter {name!r}; free: {', '.join(self.names)}") from None
        return self.values[k], self.errors[k]

    def __repr__(self):
        rows = [f"  {n:32s} {v:12.6g} ± {e:.3g}" for n, v, e in
                zip(self.names, self.values, self.errors)]
        state = "converged" if self.converged else f"not converged ({self.solver_reason})"
        return (f"FitResult({state}, chi2/dof = {self.reduced_chi2:.4g} over {self.points} "
                f"points\n" + "\n".join(rows) + ")")


def _model_text(model, free, bounds, grid):
    """A model file's text: the free parameters as {value, free, min, max} or
    {grid} tables."""
    names = set(model.parameters)
    for given in (free, bounds, grid):
        unknown = sorted(set(given) - names)
        if unknown:
            raise Error(f"no parameter {unknown[0]!r} in the model; it has "
                        f"{', '.join(model.parameters)}")
    components = model.components
    for k, c in enumerate(components):
        if c["kind"] == "image":
            raise Error(f"source[{k + 1}] is an image; {_mirvo.image_not_fitted}")
    for name in model.parameters:
        k, path = int(name[7:name.index("]")]) - 1, name[name.index(".") + 1:]
        if name in grid:
            low, high, count = grid[name]
            entry = {"grid": [float(low), float(high), int(count)]}
        elif name in free:
            entry = {"value": _value_of(components[k], path), "free": True}
            low, high = bounds.get(name, (None, None))
            if low is not None and not (isinstance(low, float) and math.isinf(low)):
                entry["min"] = float(low)
            if high is not None and not (isinstance(high, float) and math.isinf(high)):
                entry["max"] = float(high)
        else:
            continue
        # A key with a law keeps its law's keys beside the value's table.
        first, *rest = path.split(".")
        given = components[k][first]
        if not rest and isinstance(given, dict):
            kept = {key: value for key, value in given.items() if key != "value"}
            components[k][first] = {**entry, **kept}
        else:
            _set_value(components[k], path, entry)
    return _toml.dumps({"source": components})


def fit(data, model, *, free=(), bounds=None, grid=None, use=None, insname=None,
        target=None, target_id=None, wavelength=None, threads=None, max_iterations=200,
        bootstrap=0, bootstrap_by="time", seed=1, smearing="none", correlations=True):
    """Fits a source model to an OIFITS file's data, as ``mirvo fit`` does.

    Parameters
    ----------
    data : path or OiData, or a list of them
        The OIFITS file, or several fitted together (their targets matched
        by name).
    model : path or Model
        A model file (``[[source]]`` sections whose free keys are tables
        ``{ value = 2.0, free = true, min = 0.1, max = 20.0 }`` or
        ``{ grid = [min, max, n] }``), or a :class:`Model` with `free`.
    free : iterable of str
        With a Model: the names of the free parameters
        (``model.parameters``); a free size, flux, ratio or separation
        without a lower bound is kept above 0.
    bounds : dict, optional
        name -> (min, max) for free parameters; None for no bound.
    grid : dict, optional
        name -> (min, max, n): start the fit from n values over [min, max].
    use : iterable of str, optional
        Observables: ``"v2"``, ``"visamp"``, ``"t3phi"``, ``"t3amp"``
        (default: V² and closure phases).
    insname : str, optional
        Only this instrument's tables.
    target : str or int, optional
        The target, when the file holds several: its name as in OI_TARGET
        (any letter case; rows of one name are one target) or its TARGET_ID.
    target_id : int, optional
        Exactly the rows of this TARGET_ID.
    wavelength : (float, float), optional
        Only channels within [min, max], metres (a range that takes no
        channel is refused, with the data's range in metres and um).
    threads : int, optional
        Threads for the residuals; by default as many as ``mirvo fit``
        uses (one per core, at most 8).
    bootstrap : int, optional
        Also fit this many data sets drawn with replacement, for bootstrap
        errors (``result.bootstrap``), each from the best fit.
    bootstrap_by : {"time", "row", "file"}
        What is drawn whole: every time stamp's points together (the
        default, so that correlated points stay together), single points,
        or files. Points joined by an OI_CORR are always drawn together.
    seed : int
        The bootstrap's seed: the same seed gives the same draws on any
        number of threads.
    smearing : {"none", "band"}
        ``"band"``: each channel's model visibility is averaged over the
        channel's band (its EFF_BAND), as ``mirvo fit --smearing band``.
    correlations : bool
        True (the default): where the files' data tables name an OI_CORR,
        chi2 uses its correlations (the residuals whitened by the Cholesky
        factor of their covariance); the report's ``data_correlations``
        says how many points it joined. False: every value independent, as
        ``mirvo fit --correlations off``.

    Returns
    -------
    FitResult

    Raises
    ------
    mirvo.Error
        For unreadable data, a refused selection or model (nothing free, no
        fixed flux, fewer points than free parameters, ...), with the
        one-line message. A fit that does not converge is returned, with
        ``converged`` False.
    """
    several = isinstance(data, (list, tuple))
    data = [os.fspath(d.path if isinstance(d, OiData) else d)
            for d in (data if several else [data])]
    if not data:
        raise Error("no data file to fit")
    if isinstance(model, Model):
        free = list(free)
        if not free and not grid:
            raise Error("nothing to fit: name the free parameters with free=[...] "
                        f"(the model has {', '.join(model.parameters)})")
        text, label = _model_text(model, set(free), dict(bounds or {}), dict(grid or {})), "model"
    elif isinstance(model, (str, os.PathLike)):
        if free or bounds or grid:
            raise Error("free, bounds and grid go with a Model; a model file marks its free "
                        "keys itself")
        label = os.fspath(model)
        text = _mirvo.read_text(label)
    else:
        raise Error(f"a model is a Model or a model file, not a {type(model).__name__}")
    low, high = (0.0, math.inf) if wavelength is None else map(float, wavelength)
    try:
        report, components = _mirvo.fit(data, text, label, list(use or ()), insname or "",
                                         -1 if target_id is None else int(target_id),
                                         "" if target is None else str(target), low, high,
                                         0 if threads is None else int(threads),
                                         int(max_iterations), int(bootstrap), str(bootstrap_by),
                                         int(seed), str(smearing), bool(correlations))
    except Error as e:
        if isinstance(model, Model):
            raise Error(_toml.clean_message(str(e), label)) from None
        raise
    return FitResult(report, components)
