"""The page's plan as an observation, its simulation, and the views drawn
from the simulated file. A plan is a dict with the sections of an
observation file, spelled as in the file, whose files are named by the
names the page shows (a bundled or uploaded file); ``like`` names an
uploaded OIFITS file whose coverage replaces the array, target,
observation and spectrum."""

import copy
import datetime
import os
import re
import shutil
import tempfile

import numpy as np

from .. import _toml
from .._errors import Error
from ..model import Model
from ..oifits import read
from ..run import simulate
from . import sky

# The sections that describe the coverage, which a real file's coverage
# replaces.
COVERAGE_SECTIONS = ("array", "target", "observation", "spectrum")
SECTIONS = COVERAGE_SECTIONS + ("instrument", "noise", "output")
_KEY = re.compile(r"key '([^']+)'")
_DATE = re.compile(r"^\d{4}-\d{2}-\d{2}$")


class PlanError(Error):
    """A refused plan: the program's message and the field it names."""

    def __init__(self, message, field=None):
        super().__init__(message)
        self.field = field if field is not None else field_of(message)


def field_of(message):
    """The page's field for a message of the program: its first key."""
    found = _KEY.search(message)
    return found[1] if found else None


class Files:
    """The files a plan may name: the bundled ones and the uploads, each by
    its file name. Uploads live in the server's own folder."""

    def __init__(self, bundled, uploads):
        self.bundled = bundled
        self.uploads = uploads

    def names(self):
        return sorted(set(os.listdir(self.bundled)) | set(os.listdir(self.uploads)))

    def path(self, name, field):
        if not isinstance(name, str) or not name:
            raise PlanError(f"{field}: choose a file", field)
        if os.path.basename(name) != name or name.startswith("."):
            raise PlanError(f"{field}: '{name}' is not a file name of this page", field)
        for folder in (self.uploads, self.bundled):
            path = os.path.join(folder, name)
            if os.path.isfile(path):
                return path
        raise PlanError(f"{field}: no file '{name}' (upload it first)", field)

    def is_upload(self, name):
        return os.path.isfile(os.path.join(self.uploads, name))


def _typed(plan):
    """The night as a TOML date, as an observation file writes it."""
    night = plan.get("observation", {}).get("night")
    if isinstance(night, str) and _DATE.match(night.strip()):
        try:
            plan["observation"]["night"] = datetime.date.fromisoformat(night.strip())
        except ValueError:
            pass  # left as text: the program says what is wrong with it
    return plan


def observation(plan, files, for_file=False):
    """The plan as the observation dict of mirvo.simulate, its file names
    made paths. `for_file`: paths as a downloaded observation file takes
    them (bundled files by their full path, uploads by their name, to be
    kept beside it)."""
    if not isinstance(plan, dict):
        raise PlanError("the plan must be a JSON object")
    plan = _typed(copy.deepcopy(plan))
    like = plan.pop("like", None)
    known = set(SECTIONS) | {"source"}
    for name in plan:
        if name not in known:
            raise PlanError(f"unknown section '{name}'", name)
    sections = {}
    for name in SECTIONS:
        section = plan.get(name)
        if section is None or (like and name in COVERAGE_SECTIONS):
            continue
        if not isinstance(section, dict):
            raise PlanError(f"section '{name}' must be an object", name)
        sections[name] = {k: v for k, v in section.items() if v is not None and v != ""}
    source = plan.get("source") or []
    if not isinstance(source, list) or not all(isinstance(c, dict) for c in source):
        raise PlanError("the source must be a list of components", "source")
    sections["source"] = [_resolve_component(c, i, files, for_file) for i, c in enumerate(source)]

    def place(name, field):
        path = files.path(name, field)
        return name if for_file and files.is_upload(name) else path

    if "array" in sections and "file" in sections["array"]:
        sections["array"]["file"] = place(sections["array"]["file"], "array.file")
    like_path = None
    if like:
        like_path = place(like, "like")
    return sections, like_path


def _resolve_component(component, index, files, for_file):
    component = {k: v for k, v in component.items() if v is not None and v != ""}
    if component.get("kind") == "image" and "file" in component:
        field = f"source[{index + 1}].file"
        path = files.path(component["file"], field)
        component["file"] = (component["file"] if for_file and files.is_upload(component["file"])
                             else path)
    return component


def observation_text(plan, files):
    """The observation file that reproduces the plan with `mirvo
    simulate`."""
    sections, like = observation(plan, files, for_file=True)
    head = ["# Observation planned with mirvo serve."]
    uploads = [name for name in _file_names(plan) if files.is_upload(name)]
    if uploads:
        head.append("# Keep beside this file: " + ", ".join(uploads))
    if like:
        head.append(f"# Simulate it with: mirvo simulate THIS.toml --like {like} -o OUT.fits")
    # A blank line before every section, as people write the file.
    body = re.sub(r"\n(\[)", r"\n\n\1", _toml.dumps(sections))
    return "\n".join(head) + "\n\n" + body


def _file_names(plan):
    names = []
    array = plan.get("array") or {}
    if not plan.get("like") and array.get("file"):
        names.append(array["file"])
    if plan.get("like"):
        names.append(plan["like"])
    names += [c["file"] for c in plan.get("source") or [] if isinstance(c, dict)
              and c.get("kind") == "image" and c.get("file")]
    return names


def run(plan, files, out, oifits=None):
    """Simulates the plan into `out`; returns the report."""
    sections, like = observation(plan, files)
    try:
        return simulate(sections, out, like=like, oifits=oifits)
    except PlanError:
        raise
    except Error as e:
        raise PlanError(str(e)) from None


def _altitude_refused(message):
    return "minimum altitude" in message


def plan_views(plan, second, files, folder):
    """Everything the page draws for a plan: the report, the altitude view,
    the uv coverage, V², closure and differential phases with their errors,
    the plan's exact model and, given `second` (a list of components), the
    second model with the χ² that separates the two."""
    work = tempfile.mkdtemp(prefix="plan-", dir=folder)
    try:
        out = os.path.join(work, "plan.fits")
        try:
            report = run(plan, files, out)
        except PlanError as e:
            views = {"error": str(e), "field": e.field}
            if _altitude_refused(str(e)):
                views["night"] = _night_of_refused(plan, files, work)
            return views
        data = read(out)
        views = {"report": report, "warnings": report["warnings"]}
        if not plan.get("like"):
            views["night"] = _night(plan, files, data)
        views.update(_data_views(data))
        sections, _ = observation(plan, files)
        first = _model_values(sections["source"], data, "source")
        views["model"] = first
        if second:
            components, _ = observation({"source": second}, files)
            views["second"] = _model_values(components["source"], data, "second")
            views["chi2"] = _separation(views, first, views["second"])
        return views
    finally:
        shutil.rmtree(work, ignore_errors=True)


def _night_of_refused(plan, files, folder):
    """The altitude view of a plan refused for its altitudes: the same
    observation without the limit, only to show where the target stands."""
    relaxed = copy.deepcopy(plan)
    relaxed.setdefault("observation", {})["min_altitude"] = -90.0
    relaxed["instrument"] = {"name": "NONE"}
    relaxed.pop("noise", None)
    out = os.path.join(folder, "night.fits")
    try:
        run(relaxed, files, out)
        return _night(plan, files, read(out))
    except Error:
        return None


def _night(plan, files, data):
    sections, _ = observation(plan, files)
    mjds = np.unique(data.vis2[0].mjd) if data.vis2 else []
    view = sky.night_view(sections, data.arrays[0].centre, mjds)
    if view is None:
        return None
    view["min_altitude"] = float((plan.get("observation") or {}).get("min_altitude") or 20.0)
    return view


def _flat(values):
    return np.asarray(values, dtype=float).ravel()


def _json(values):
    """A list for JSON, NaN (a null in the file) as None."""
    values = np.asarray(values, dtype=float).ravel()
    return [None if not np.isfinite(x) else float(x) for x in values]


def _data_views(data):
    vis2, t3, vis = data.vis2[0], data.t3[0] if data.t3 else None, data.vis[0] if data.vis else None
    rows, channels = vis2.flag.shape
    wave = np.broadcast_to(vis2.eff_wave[None, :], (rows, channels))
    names = [f"{a}-{b}" for a, b in vis2.sta_name]
    views = {
        "uv": {"u": _json(vis2.ucoord), "v": _json(vis2.vcoord), "baseline": names,
               "mjd": _json(vis2.mjd)},
        "vis2": {"frequency": _json(vis2.spatial_frequency), "value": _json(vis2.vis2data),
                 "error": _json(vis2.vis2err), "wavelength": _json(wave),
                 "flag": vis2.flag.ravel().tolist(), "channels": channels},
    }
    if t3 is not None:
        t3wave = np.broadcast_to(t3.eff_wave[None, :], t3.flag.shape)
        views["t3"] = {"frequency": _json(t3.max_spatial_frequency), "value": _json(t3.t3phi),
                       "error": _json(t3.t3phierr), "wavelength": _json(t3wave),
                       "flag": t3.flag.ravel().tolist()}
    if vis is not None:
        viswave = np.broadcast_to(vis.eff_wave[None, :], vis.flag.shape)
        frequency = np.hypot(vis.ucoord, vis.vcoord)[:, None] / vis.eff_wave[None, :]
        views["visphi"] = {"frequency": _json(frequency), "value": _json(vis.visphi),
                           "error": _json(vis.visphierr), "wavelength": _json(viswave),
                           "flag": vis.flag.ravel().tolist()}
    views["_data"] = data
    return views


def _model_values(components, data, field):
    """A model's exact V² and closure phases at the file's points. The
    simulation takes the fluxes as given, so the visibility normalised by
    the total flux is scaled back by it."""
    if not components:
        raise PlanError(f"{field}: the model has no component", field)
    try:
        model = Model(components=components)
        flux = float(sum(c.get("flux", 1.0) for c in components))
        vis2 = data.vis2[0]
        u = vis2.ucoord[:, None]
        v = vis2.vcoord[:, None]
        w = vis2.eff_wave[None, :]
        values = {"vis2": _json(np.abs(model.visibility(u, v, w) * flux) ** 2)}
        if data.t3:
            t3 = data.t3[0]
            w = t3.eff_wave[None, :]
            u1, v1 = t3.u1coord[:, None], t3.v1coord[:, None]
            u2, v2 = t3.u2coord[:, None], t3.v2coord[:, None]
            bispectrum = (model.visibility(u1, v1, w) * model.visibility(u2, v2, w)
                          * np.conj(model.visibility(u1 + u2, v1 + v2, w)))
            values["t3"] = _json(np.degrees(np.angle(bispectrum)))
        return values
    except Error as e:
        raise PlanError(_toml.clean_message(str(e), "observation").replace("source[", f"{field}[")
                        if field != "source" else str(e)) from None


def _separation(views, first, second):
    """χ² of the second model against the first, with the simulated errors:
    how well the observation tells them apart."""
    data = views["_data"]
    vis2 = data.vis2[0]
    use = ~vis2.flag.ravel() & (vis2.vis2err.ravel() > 0)
    d = (_flat(second["vis2"]) - _flat(first["vis2"]))[use] / vis2.vis2err.ravel()[use]
    chi2_vis2, n_vis2 = float(np.sum(d ** 2)), int(use.sum())
    chi2_t3, n_t3 = 0.0, 0
    if data.t3 and "t3" in first:
        t3 = data.t3[0]
        use = ~t3.flag.ravel() & (t3.t3phierr.ravel() > 0)
        # Phases differ modulo 360 degrees.
        delta = np.mod(_flat(second["t3"]) - _flat(first["t3"]) + 180.0, 360.0) - 180.0
        d = delta[use] / t3.t3phierr.ravel()[use]
        chi2_t3, n_t3 = float(np.sum(d ** 2)), int(use.sum())
    total, n = chi2_vis2 + chi2_t3, n_vis2 + n_t3
    return {"vis2": chi2_vis2, "vis2_points": n_vis2, "t3": chi2_t3, "t3_points": n_t3,
            "total": total, "points": n, "reduced": total / n if n else None}


def simulate_file(plan, files, folder, oifits):
    """The plan's OIFITS file, as bytes, and its suggested name."""
    work = tempfile.mkdtemp(prefix="oifits-", dir=folder)
    try:
        out = os.path.join(work, "plan.fits")
        run(plan, files, out, oifits=oifits)
        with open(out, "rb") as f:
            return f.read()
    finally:
        shutil.rmtree(work, ignore_errors=True)
