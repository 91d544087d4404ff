"""Plots of OIFITS data (matplotlib): what a person looks at first."""

import copy
import os
import textwrap

import matplotlib

if not os.environ.get("DISPLAY") and not os.environ.get("MPLBACKEND"):
    matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib import colors  # noqa: E402
from matplotlib.figure import Figure  # noqa: E402
from matplotlib.lines import Line2D  # noqa: E402
from matplotlib.ticker import MaxNLocator  # noqa: E402

from . import _dense  # noqa: E402
from ._errors import Error  # noqa: E402
from .model import Model  # noqa: E402
from .oifits import OiData, read  # noqa: E402

MEGA = 1e6
MICRO = 1e6
_CMAP = "viridis"
# One marker per instrument, in the order of their first table.
_MARKERS = ("o", "s", "^", "D", "v", "P", "X", "*")
# More baselines than this: the phase panel draws points, not one line and
# one legend entry per baseline.
_MANY_BASELINES = 15
# More rows than this: the phase panel draws one line per baseline, not one
# per row.
_MANY_ROWS = 1000
# Behind text drawn over points, so that it stays legible.
_LABEL_BOX = dict(boxstyle="round,pad=0.25", facecolor="white", edgecolor="none", alpha=0.85)
# More points a half-plane than this: the uv panel draws cells, square,
# about 1.5 pixels each. Its markers carry no error bars and cost little
# (0.4 s for 2 x 10^5), so the limit is above the other panels'.
_UV_DENSE_POINTS = 100_000
_UV_CELLS = (300, 300)
_UV_SLICE = 1 << 20


def _valid(table, value, error=None):
    """Rows x channels mask of the points to draw: not flagged, finite, at a
    positive wavelength, and with a positive error when one is given (a
    negative one is no error bar)."""
    with np.errstate(invalid="ignore"):
        keep = ~table.flag & np.isfinite(value) & (table.eff_wave > 0)[None, :]
        if error is not None:
            keep &= np.isfinite(error) & (error > 0)
    return keep


def _wavelengths(table):
    return np.broadcast_to(table.eff_wave[None, :], table.flag.shape)


def _wrap(degrees):
    return (np.asarray(degrees) + 180.0) % 360.0 - 180.0


def model_vis2(model, table):
    """The model's squared visibility at a baseline table's points."""
    u = np.broadcast_to(table.ucoord[:, None], table.flag.shape)
    v = np.broadcast_to(table.vcoord[:, None], table.flag.shape)
    return np.abs(model.visibility(u, v, _wavelengths(table))) ** 2


def model_closure_phase(model, table):
    """The model's closure phase (degrees) at an OI_T3 table's points; the
    third baseline closes the triangle."""
    shape = table.flag.shape
    wave = _wavelengths(table)

    def vis(u, v):
        return model.visibility(np.broadcast_to(u[:, None], shape),
                                np.broadcast_to(v[:, None], shape), wave)

    triple = (vis(table.u1coord, table.v1coord) * vis(table.u2coord, table.v2coord)
              * vis(-(table.u1coord + table.u2coord), -(table.v1coord + table.v2coord)))
    return np.degrees(np.angle(triple))


def _title(data):
    targets = [data.target_name] if data.target_name else ["unknown target"]
    instruments = data.instruments or ["unknown instrument"]
    date = data.date[:10] if data.date else "no date"
    # Wrapped, so that a long list of instruments stays on the figure.
    return textwrap.fill(f"{', '.join(targets)}  ·  {', '.join(instruments)}  ·  {date}", 90)


def _folded(name):
    return name.strip().casefold()


class _Selection:
    """The rows of one target from one or several files, as the panels
    draw them: ``vis``, ``vis2``, ``t3`` (tables holding only the target's
    rows), ``instruments``, ``date``, ``target_name`` and ``path``."""

    def __init__(self, datas, ids_by_file, name):
        self.path = ", ".join(d.path for d in datas)
        self.target_name = name
        self.vis, self.vis2, self.t3 = [], [], []
        for data, ids in zip(datas, ids_by_file):
            for kind in ("vis", "vis2", "t3"):
                for table in getattr(data, kind):
                    rows = np.isin(table.target_id, list(ids)) if ids is not None else None
                    subset = _rows(table, rows)
                    if subset.rows:
                        getattr(self, kind).append(subset)
        self.date = next((d.date for d in datas if d.date), "")

    @property
    def instruments(self):
        names = []
        for table in self.vis2 + self.vis + self.t3:
            if table.insname not in names:
                names.append(table.insname)
        return names


def _rows(table, rows):
    """The table with only the rows where `rows` is true (all for None)."""
    if rows is None:
        return table
    subset = copy.copy(table)
    count = table.rows
    for key, value in vars(table).items():
        if key in ("eff_wave", "eff_band"):
            continue
        if isinstance(value, np.ndarray) and value.ndim >= 1 and value.shape[0] == count:
            setattr(subset, key, value[rows])
        elif isinstance(value, list) and len(value) == count:
            setattr(subset, key, [v for v, keep in zip(value, rows) if keep])
    return subset


def targets(datas):
    """The targets of one or several files' data rows, one per name (any
    letter case): a list of (name, [set of TARGET_IDs per file]), in the
    order of their first rows."""
    datas = datas if isinstance(datas, (list, tuple)) else [datas]
    found = {}
    for k, data in enumerate(datas):
        for table in data.vis2 + data.vis + data.t3:
            for target_id in dict.fromkeys(table.target_id.tolist()):
                target = data.target(target_id)
                name = target.name if target is not None else f"TARGET_ID {target_id}"
                entry = found.setdefault(_folded(name), (name, [set() for _ in datas]))
                entry[1][k].add(target_id)
    return list(found.values())


def _listed(found):
    def ids(per_file):
        all_ids = sorted(set().union(*per_file))
        label = "TARGET_IDs" if len(all_ids) > 1 else "TARGET_ID"
        return f"{label} {', '.join(map(str, all_ids))}"
    return ", ".join(f"'{name}' ({ids(per_file)})" for name, per_file in found)


def select_target(datas, target=None):
    """The rows of one target (by name, any letter case, or TARGET_ID) of
    one or several files; refused with the list of targets when there are
    several and none is named."""
    datas = datas if isinstance(datas, (list, tuple)) else [datas]
    found = targets(datas)
    path = ", ".join(d.path for d in datas)
    if target is None:
        if len(found) > 1:
            raise Error(f"{path}: rows of {len(found)} targets, {_listed(found)}; choose one "
                        "with --target, or draw each with --all-targets")
        if not found:
            return _Selection(datas, [None] * len(datas), "")
        name, per_file = found[0]
        return _Selection(datas, per_file, name)
    text = str(target)
    for name, per_file in found:
        if _folded(name) == _folded(text):
            return _Selection(datas, per_file, name)
    if text.strip().lstrip("-").isdigit():
        wanted = int(text)
        for name, per_file in found:
            if any(wanted in ids for ids in per_file):
                return _Selection(datas, per_file, name)
    raise Error(f"{path}: no target named '{text}' (the rows hold {_listed(found) or 'none'})")


def _marker(data, table):
    return _MARKERS[data.instruments.index(table.insname) % len(_MARKERS)]


def _instrument_legend(ax, data):
    """Which marker is which instrument, when there are several."""
    if len(data.instruments) < 2:
        return None
    handles = [Line2D([], [], ls="none", marker=_MARKERS[k % len(_MARKERS)],
                                       color="0.35", label=name)
               for k, name in enumerate(data.instruments)]
    return ax.legend(handles=handles, title="instrument", fontsize=8, title_fontsize=8,
                     loc="lower left")


def _uv_rows(table):
    """The rows with any valid channel: every channel of them is drawn, the
    coverage the instrument gave."""
    with np.errstate(invalid="ignore"):
        return np.any(~table.flag & (table.eff_wave > 0)[None, :], axis=1)


def _uv_points(table, rows):
    """u and v (Mλ) and wavelengths (µm) of those rows' channels."""
    u = table.ucoord[rows, None] / table.eff_wave[None, :] / MEGA
    v = table.vcoord[rows, None] / table.eff_wave[None, :] / MEGA
    return u, v, _wavelengths(table)[rows] * MICRO


def _uv_panel(ax, data, norm):
    tables = data.vis2 or data.vis
    rows = [_uv_rows(table) for table in tables]
    total = sum(int(np.count_nonzero(r)) * t.eff_wave.size for t, r in zip(tables, rows))
    dense = total > _UV_DENSE_POINTS
    if dense:
        _dense_uv(ax, tables, rows, total, norm)
    else:
        for table, keep in zip(tables, rows):
            u, v, wave = _uv_points(table, keep)
            for sign in (1, -1):
                ax.scatter(sign * u.ravel(), sign * v.ravel(), c=wave.ravel(), s=8, cmap=_CMAP,
                           norm=norm, linewidths=0, marker=_marker(data, table),
                           gid=f"uv{'+' if sign > 0 else '-'}")
    ax.set_xlabel("u (Mλ)")
    ax.set_ylabel("v (Mλ)")
    ax.set_title("uv coverage")
    ax.set_aspect("equal", adjustable="datalim")
    ax.axhline(0, color="0.85", lw=0.6, zorder=0)
    ax.axvline(0, color="0.85", lw=0.6, zorder=0)
    # East to the left, as on the sky.
    ax.invert_xaxis()
    if not dense:
        _instrument_legend(ax, data)


def _uv_slices(tables, rows):
    """The points of the uv panel's rows, a million at most at a time: a
    file's worth at once would take some 200 bytes a point."""
    for table, keep in zip(tables, rows):
        chosen = np.nonzero(keep)[0]
        step = max(1, _UV_SLICE // max(1, table.eff_wave.size))
        for start in range(0, chosen.size, step):
            u, v, wave = _uv_points(table, chosen[start:start + step])
            yield u.ravel(), v.ravel(), wave.ravel()


def _dense_uv(ax, tables, rows, total, norm):
    """Both halves of the plane as square cells coloured by the mean
    wavelength of their points; instruments are not told apart."""
    reach = 0.0
    for u, v, _ in _uv_slices(tables, rows):
        with np.errstate(invalid="ignore"):
            extent = np.abs(np.concatenate([u, v]))
        extent = extent[np.isfinite(extent)]
        reach = max(reach, float(extent.max(initial=0.0)))
    # The margin a scatter's limits would have.
    reach = 1.05 * reach if reach > 0 else 1.0
    grid = _dense.Grid((-reach, reach), (-reach, reach), cells=_UV_CELLS)
    means = _dense.Means(grid)
    for u, v, wave in _uv_slices(tables, rows):
        means.add(u, v, wave)
        means.add(-u, -v, wave)
    means.draw(ax, norm, _CMAP, "uv-density")
    ax.set_ylim(-reach, reach)
    ax.text(0.02, 0.02, f"{_dense.count(total)} points a half-plane shown as cells coloured\n"
            "by the mean wavelength of their points", transform=ax.transAxes, fontsize=8,
            color="0.3", zorder=5, bbox=_LABEL_BOX)


def _points(ax, x, y, err, wave, norm, gid, limits, markers=None):
    ax.set_ylim(*limits)
    # An error bar (from -sigma to +sigma) wider than the whole axis tells
    # nothing and hides the points (a noise-free simulation carries
    # placeholders, V2ERR = 1): say so instead.
    drawn = 2 * err <= limits[1] - limits[0]
    ax.errorbar(x[drawn], y[drawn], yerr=err[drawn], fmt="none", ecolor="0.7", elinewidth=0.8,
                zorder=1, gid=gid + "-err")
    if not np.all(drawn):
        hidden = np.count_nonzero(~drawn)
        ax.text(0.02, 0.02, f"{hidden} error bar{'' if hidden == 1 else 's'} (±σ) wider than "
                "the axis not drawn", transform=ax.transAxes, fontsize=8, color="0.3", zorder=5,
                bbox=_LABEL_BOX)
    if markers is None or len(set(markers)) < 2:
        marker = markers[0] if markers is not None and len(markers) else "o"
        return ax.scatter(x, y, c=wave, s=12, cmap=_CMAP, norm=norm, zorder=2, linewidths=0,
                          marker=marker, gid=gid)
    # One scatter per instrument, told apart by marker; the first keeps the
    # panel's name.
    markers = np.asarray(markers)
    first = None
    for k, marker in enumerate(dict.fromkeys(markers.tolist())):
        on = markers == marker
        drawn = ax.scatter(x[on], y[on], c=wave[on], s=12, cmap=_CMAP, norm=norm, zorder=2,
                           linewidths=0, marker=marker, gid=gid if k == 0 else f"{gid}:{marker}")
        first = first or drawn
    return first


def _limits(values, floor, ceiling, margin):
    """Axis limits that hold the values (and [floor, ceiling]) but not
    necessarily their error bars, which a noise-free file fills with
    placeholders."""
    values = np.concatenate([np.ravel(v) for v in values])
    values = values[np.isfinite(values)]
    low = min(floor, values.min()) if values.size else floor
    high = max(ceiling, values.max()) if values.size else ceiling
    pad = margin * (high - low)
    return low - pad, high + pad


def _model_label(model):
    """The legend's name of the model, which says when its fluxes, as
    given, do not add up to 1: its visibilities are normalised by their sum,
    while a simulation uses them as given."""
    total = sum(c.get("flux", 1.0) for c in model.components)
    if abs(total - 1.0) > 1e-6:
        return f"model (fluxes add up to {total:.4g}; normalised to 1)"
    return "model"


def _model_values(ax, grid, x, y, gid, label):
    """The model's values at the points: a mark at each, or on a dense
    panel (`grid` not None) the cells they fall in."""
    if grid is None:
        ax.scatter(x, y, marker="_", s=40, color="crimson", lw=1.2, zorder=3, gid=gid,
                   label=label)
    else:
        _dense.model(ax, grid, x, y, gid, label)


def _dense_points(ax, grid, x, y, err, wave, norm, gid, unit=""):
    """A dense panel's points: their density, the points of sparse cells
    singly, and a note that says so."""
    flat, counts = _dense.density(ax, grid, x, y, gid)
    single = _dense.sparse(flat, counts)
    _dense.singles(ax, x, y, wave, norm, _CMAP, gid, single)
    ax.text(0.02, 0.02, _dense.note(int(counts.sum()), int(np.count_nonzero(single)), err, unit),
            transform=ax.transAxes, fontsize=7, color="0.3", zorder=5, bbox=_LABEL_BOX)


def _residual_panel(ax, x, residual, wave, norm, gid, xlabel, xlimits=None):
    if xlimits is None:
        ax.scatter(x, residual, c=wave, s=10, cmap=_CMAP, norm=norm, linewidths=0, gid=gid)
    else:
        # The ±3σ lines in sight, as a scatter's limits would have them.
        limits = _dense.padded(np.concatenate([residual, [-3.0, 3.0]]))
        ax.set_ylim(*limits)
        _dense_points(ax, _dense.Grid(xlimits, limits), x, residual, None, wave, norm, gid)
    ax.axhline(0, color="0.3", lw=0.8)
    for level in (-3, 3):
        ax.axhline(level, color="0.6", lw=0.6, ls="--")
    ax.set_xlabel(xlabel)
    ax.set_ylabel("residual (σ)")
    counted = residual[np.isfinite(residual)]
    if counted.size:
        chi2 = float(np.mean(counted ** 2))
        ax.text(0.02, 0.95, f"χ²/N = {chi2:.2f} ({counted.size} points)",
                transform=ax.transAxes, va="top", fontsize=9, zorder=5, bbox=_LABEL_BOX)


def _points_of(data, tables, columns, model, model_values):
    """The valid points of the tables, each table's (frequency, value, error)
    given by ``columns(table)`` and its model values by ``model_values``:
    spatial frequencies (Mλ), values, errors, wavelengths (µm), with a
    model its values (else empty), and each point's instrument marker."""
    xs, ys, es, ws, ms, marks = [], [], [], [], [], []
    for table in tables:
        frequency, value, error = columns(table)
        keep = _valid(table, value, error)
        marks.extend([_marker(data, table)] * int(np.count_nonzero(keep)))
        xs.append(frequency[keep] / MEGA)
        ys.append(value[keep])
        es.append(error[keep])
        ws.append(_wavelengths(table)[keep] * MICRO)
        if model is not None:
            ms.append(model_values(model, table)[keep])
    return tuple(np.concatenate(a) if a else np.empty(0) for a in (xs, ys, es, ws, ms)) + (marks,)


def _vis2_panels(ax, rax, data, model, norm, log=False):
    x, y, e, w, m, marks = _points_of(
        data, data.vis2, lambda t: (t.spatial_frequency, t.vis2data, t.vis2err), model,
        model_vis2)
    if log:
        # Only positive values have a place on a logarithmic axis.
        positive = np.concatenate([y, m])
        positive = positive[np.isfinite(positive) & (positive > 0)]
        low = positive.min() / 2 if positive.size else 1e-4
        limits = (low, max(1.0, positive.max() if positive.size else 1.0) * 1.5)
    else:
        limits = _limits([y, m], 0.0, 1.0, 0.05)
    grid = _dense.Grid(_dense.padded(x), limits, log) if x.size > _dense.DENSE_POINTS else None
    if grid is None:
        _points(ax, x, y, e, w, norm, "vis2", limits, marks)
    else:
        ax.set_ylim(*limits)
        _dense_points(ax, grid, x, y, e, w, norm, "vis2")
    if log:
        ax.set_yscale("log")
        ax.set_ylim(*limits)
    ax.set_title("squared visibility")
    ax.set_xlabel("spatial frequency (Mλ)")
    ax.set_ylabel("V²")
    if not log:
        ax.axhline(0, color="0.85", lw=0.6, zorder=0)
    if not x.size:
        ax.text(0.5, 0.5, "no OI_VIS2 data", ha="center", transform=ax.transAxes)
    if model is not None:
        _model_values(ax, grid, x, m, "vis2-model", _model_label(model))
        ax.legend(loc="upper right", fontsize=9)
        with np.errstate(divide="ignore", invalid="ignore"):
            residual = np.where(e > 0, (y - m) / e, np.nan)
        _residual_panel(rax, x, residual, w, norm, "vis2-residual", "spatial frequency (Mλ)",
                        grid and grid.x)
        rax.set_title("V² residuals")


def _t3_panels(ax, rax, data, model, norm):
    x, y, e, w, m, marks = _points_of(
        data, data.t3, lambda t: (t.max_spatial_frequency, t.t3phi, t.t3phierr), model,
        model_closure_phase)
    extent = np.abs(np.concatenate([y, m]))
    extent = extent[np.isfinite(extent)]
    top = min(180.0, max(5.0, 1.15 * extent.max() if extent.size else 0.0))
    grid = (_dense.Grid(_dense.padded(x), (-top, top)) if x.size > _dense.DENSE_POINTS
            else None)
    if grid is None:
        _points(ax, x, y, e, w, norm, "t3phi", (-top, top), marks)
    else:
        ax.set_ylim(-top, top)
        _dense_points(ax, grid, x, y, e, w, norm, "t3phi", "°")
    ax.set_title("closure phase")
    ax.set_xlabel("largest spatial frequency of the triangle (Mλ)")
    ax.set_ylabel("closure phase (°)")
    ax.axhline(0, color="0.85", lw=0.6, zorder=0)
    if not x.size:
        ax.text(0.5, 0.5, "no OI_T3 data", ha="center", transform=ax.transAxes)
    if model is not None:
        _model_values(ax, grid, x, m, "t3phi-model", "model")
        ax.legend(loc="upper right", fontsize=9)
        with np.errstate(divide="ignore", invalid="ignore"):
            residual = np.where(e > 0, _wrap(y - m) / e, np.nan)
        _residual_panel(rax, x, residual, w, norm, "t3phi-residual",
                        "largest spatial frequency of the triangle (Mλ)", grid and grid.x)
        rax.set_title("closure phase residuals")


def _baseline_name(names, indices):
    a, b = (n if n else str(i) for n, i in zip(names, indices))
    return f"{a}-{b}"


def _phase_kind(data):
    """"absolute", "differential" or "mixed", from the OI_VIS tables'
    PHITYP (version 2); a version 1 table's phases count as differential,
    the use such tables are mostly put to."""
    kinds = {("absolute" if getattr(t, "phityp", "").strip().lower() == "absolute"
              else "differential") for t in data.vis}
    return kinds.pop() if len(kinds) == 1 else "mixed"


def _unwrapped_line(wave, phase):
    """The phase with a break (NaN) wherever it jumps across ±180°, so that
    no line crosses the panel at the wrap."""
    if phase.size < 2:
        return wave, phase
    jumps = np.nonzero(np.abs(np.diff(phase)) > 180.0)[0] + 1
    return np.insert(wave, jumps, np.nan), np.insert(phase, jumps, np.nan)


def _phase_labels(ax, data):
    kind = _phase_kind(data)
    title = {"absolute": "absolute phase", "differential": "differential phase",
             "mixed": "phase (absolute and differential)"}[kind]
    ax.set_title(title)
    ax.set_xlabel("wavelength (µm)")
    ax.set_ylabel(("phase" if kind != "differential" else "differential phase") + " (°)")
    ax.axhline(0, color="0.85", lw=0.6, zorder=0)


def _dense_phases(ax, data, baselines, cycle):
    """Every baseline's phases as one density against wavelength, the points
    of sparse cells singly in their baseline's colour; with at most 15
    baselines a legend names the colours."""
    waves, phases, errors, which = [], [], [], []
    # Each table's mask once: rows by the hundred thousand are common here.
    number = {name: k for k, name in enumerate(baselines)}
    for table in data.vis:
        keep = _valid(table, table.visphi)
        baseline = np.array([number[_baseline_name(table.sta_name[row], table.sta_index[row])]
                             for row in range(table.rows)], dtype=int).reshape(-1, 1)
        waves.append(_wavelengths(table)[keep] * MICRO)
        phases.append(table.visphi[keep])
        errors.append(table.visphierr[keep])
        which.append(np.broadcast_to(baseline, keep.shape)[keep])
    wave, phase, error, which = (np.concatenate(a) for a in (waves, phases, errors, which))
    limits = _dense.padded(phase)
    ax.set_ylim(*limits)
    if np.unique(wave).size <= _dense.FEW_PLACES:
        flat, counts = _dense.columns(ax, wave, phase, limits, "visphi")
        # Fewer ticks than the default: a few channels' wavelengths differ
        # only in their fourth or fifth digit.
        ax.xaxis.set_major_locator(MaxNLocator(6))
    else:
        flat, counts = _dense.density(ax, _dense.Grid(_dense.padded(wave), limits), wave, phase,
                                      "visphi")
    single = _dense.sparse(flat, counts)
    colours = np.array([cycle[k % len(cycle)] for k in range(len(baselines))])
    ax.scatter(wave[single], phase[single], c=colours[which[single]], s=8, linewidths=0,
               zorder=3, gid="visphi")
    # Bars of a noise-free file's placeholder errors span whole turns: the
    # median is of the others.
    error = np.where((error > 0) & (error < 90.0), error, np.nan)
    ax.text(0.02, 0.02, _dense.note(int(counts.sum()), int(np.count_nonzero(single)), error, "°"),
            transform=ax.transAxes, fontsize=7, color="0.3", zorder=5, bbox=_LABEL_BOX)
    if len(baselines) > _MANY_BASELINES:
        ax.text(0.02, 0.98, f"{len(baselines)} baselines", transform=ax.transAxes, fontsize=8,
                va="top", color="0.3", zorder=5, bbox=_LABEL_BOX)
    else:
        handles = [Line2D([], [], ls="none", marker="o", ms=4, color=colours[k], label=name)
                   for k, name in enumerate(baselines)]
        ax.legend(handles=handles, fontsize=7, ncol=3 if len(baselines) > 6 else 1,
                  loc="upper right", title="baseline", title_fontsize=8)


def _diffphase_panel(ax, data):
    baselines = {}
    for table in data.vis:
        for row in range(table.rows):
            name = _baseline_name(table.sta_name[row], table.sta_index[row])
            baselines.setdefault(name, []).append((table, row))
    cycle = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    total = sum(int(np.count_nonzero(_valid(t, t.visphi))) for t in data.vis)
    if total > _dense.DENSE_POINTS:
        _dense_phases(ax, data, baselines, cycle)
    else:
        _phase_lines(ax, data, baselines, cycle)
    _phase_labels(ax, data)


def _phase_lines(ax, data, baselines, cycle):
    """One line per row, coloured by baseline, with its error bars; with
    more than 1 000 rows one line per baseline and instrument, broken
    between rows, and one set of bars (an artist per row costs a couple of
    milliseconds)."""
    many = len(baselines) > _MANY_BASELINES
    merged = sum(len(rows) for rows in baselines.values()) > _MANY_ROWS
    masks = {id(t): _valid(t, t.visphi) for t in data.vis}
    for k, (name, rows) in enumerate(baselines.items()):
        colour = cycle[k % len(cycle)]
        lines, bars = {}, {}
        for n, (table, row) in enumerate(rows):
            keep = masks[id(table)][row]
            wave, phase = table.eff_wave[keep] * MICRO, table.visphi[row, keep]
            line_wave, line_phase = _unwrapped_line(wave, phase)
            error = table.visphierr[row, keep]
            # Bars only where they mean something: a noise-free file's
            # placeholder errors span whole turns.
            shown = np.isfinite(error) & (error > 0) & (error < 90.0)
            if merged:
                marker = _marker(data, table)
                lines.setdefault(marker, []).append((line_wave, line_phase))
                bars.setdefault(marker, []).append((wave[shown], phase[shown], error[shown]))
                continue
            ax.plot(line_wave, line_phase, ls="none" if many else "-", color=colour, lw=0.9,
                    alpha=0.8, marker=_marker(data, table), ms=2 if many else 3,
                    gid=f"visphi:{name}", label=name if n == 0 and not many else None)
            if np.any(shown):
                ax.errorbar(wave[shown], phase[shown], yerr=error[shown], fmt="none",
                            ecolor=colour, elinewidth=0.6, alpha=0.25, zorder=1,
                            gid=f"visphi-err:{name}")
        for n, (marker, parts) in enumerate(lines.items()):
            # A NaN between rows breaks the line there.
            gap = np.array([np.nan])
            x = np.concatenate([a for w, _ in parts for a in (w, gap)])
            y = np.concatenate([a for _, p in parts for a in (p, gap)])
            ax.plot(x, y, ls="none" if many else "-", color=colour, lw=0.9, alpha=0.8,
                    marker=marker, ms=2 if many else 3, gid=f"visphi:{name}",
                    label=name if n == 0 and not many else None)
            x, y, e = (np.concatenate(a) for a in zip(*bars[marker]))
            if x.size:
                ax.errorbar(x, y, yerr=e, fmt="none", ecolor=colour, elinewidth=0.6, alpha=0.25,
                            zorder=1, gid=f"visphi-err:{name}")
    if many:
        ax.text(0.02, 0.02, f"{len(baselines)} baselines", transform=ax.transAxes, fontsize=8,
                color="0.3", zorder=5, bbox=_LABEL_BOX)
    else:
        ax.legend(fontsize=7, ncol=3 if len(baselines) > 6 else 1, loc="best", title="baseline",
                  title_fontsize=8)


def overview(data, model=None, *, target=None, log=False):
    """The panels a person looks at first, for one target.

    uv coverage (both halves of the plane, Mλ, coloured by wavelength);
    squared visibility against spatial frequency and closure phase against
    the triangle's largest spatial frequency, with error bars; the
    differential phase against wavelength per baseline when the file has
    an OI_VIS; with a model, its values over the data and the residuals in
    units of σ. Flagged and null points are left out.

    A panel of more than 20 000 points (the uv plane: 100 000) is drawn as
    their density: the number of points in each cell of a grid about two
    pixels square (grey, darker for more, on a logarithmic scale), the
    points of cells holding one or two drawn singly on top, so that the
    envelope and the outliers stay in sight; error bars are left out and a
    note in the panel says so, with the median σ. The model is then the
    outline of the cells its values fall in, and the uv plane's cells are
    coloured by the mean wavelength of their points. A phase panel of more
    than 1 000 rows draws one line per baseline, broken between rows.

    Parameters
    ----------
    data : OiData or path, or a list of them
        What :func:`mirvo.read` returns, or an OIFITS file; several are
        drawn together.
    model : Model or path, optional
        A source model, or a file with ``[[source]]`` sections.
    target : str or int, optional
        The target whose rows to draw: its name (any letter case; rows of
        one name are one target) or TARGET_ID. Needed when the data hold
        several.
    log : bool
        V² on a logarithmic axis.

    Returns
    -------
    matplotlib.figure.Figure

    Raises
    ------
    mirvo.Error
        When a file holds none of OI_VIS, OI_VIS2 and OI_T3, or the data
        hold several targets and `target` names none of them (or is not
        given).

    Instruments are told apart by marker, with a legend when there are
    several. OI_VIS phases are drawn by their kind (PHITYP): a panel of
    absolute phases is titled so. With more than 15 baselines the phase
    panel draws points without a line or legend entry per baseline.
    """
    datas = list(data) if isinstance(data, (list, tuple)) else [data]
    datas = [d if isinstance(d, OiData) else read(d) for d in datas]
    for d in datas:
        if not (d.vis2 or d.vis or d.t3):
            # A FITS file without interferometric data (a model image, say)
            # would give empty panels.
            raise Error(f"{d.path}: not an OIFITS file (no OI_VIS, OI_VIS2 or OI_T3 table)")
    data = select_target(datas, target)
    if model is not None and not isinstance(model, Model):
        model = Model.from_toml(model)

    waves = [t.eff_wave for t in data.vis2 + data.vis + data.t3 if t.eff_wave.size]
    waves = np.concatenate(waves) * MICRO if waves else np.array([])
    with np.errstate(invalid="ignore"):
        waves = waves[np.isfinite(waves) & (waves > 0)]
    if not waves.size:
        waves = np.array([1.0])
    low, high = float(waves.min()), float(waves.max())
    one_wavelength = high <= low
    if one_wavelength:
        low, high = low * 0.99, high * 1.01
    norm = colors.Normalize(low, high)

    columns = 3 if model is not None else 2
    fig = Figure(figsize=(5.2 * columns, 9.0), layout="constrained")
    grid = fig.add_gridspec(2, columns)
    uv = fig.add_subplot(grid[0, 0])
    vis2 = fig.add_subplot(grid[0, 1])
    if model is not None:
        t3 = fig.add_subplot(grid[0, 2])
        diff = fig.add_subplot(grid[1, 0])
        vis2_res = fig.add_subplot(grid[1, 1], sharex=vis2)
        t3_res = fig.add_subplot(grid[1, 2], sharex=t3)
    else:
        t3 = fig.add_subplot(grid[1, 0])
        diff = fig.add_subplot(grid[1, 1])
        vis2_res = t3_res = None

    _uv_panel(uv, data, norm)
    _vis2_panels(vis2, vis2_res, data, model, norm, log)
    _t3_panels(t3, t3_res, data, model, norm)
    if data.vis:
        _diffphase_panel(diff, data)
    else:
        fig.delaxes(diff)

    if one_wavelength:
        # A colour bar of one colour says nothing: name the wavelength.
        uv.text(0.02, 0.98, f"λ = {float(waves.min()):.4g} µm", transform=uv.transAxes,
                va="top", fontsize=9, zorder=5, bbox=_LABEL_BOX)
    else:
        mappable = plt.cm.ScalarMappable(norm=norm, cmap=_CMAP)
        fig.colorbar(mappable, ax=uv, label="wavelength (µm)", shrink=0.85)
    fig.suptitle(_title(data), fontsize=13)
    return fig


def save_overview(data, out, model=None, *, target=None, log=False):
    """Draws :func:`overview` into a file; the format follows the extension
    (.png, .svg, .pdf)."""
    fig = overview(data, model, target=target, log=log)
    fig.savefig(os.fspath(out), dpi=110)
    return fig


def corner(result, names=None, bins=30):
    """The marginal (diagonal) and joint distributions of samples: a
    :class:`SampleResult`'s chains, or a :class:`FitResult` with a
    bootstrap. The best fit is marked.

    Returns
    -------
    matplotlib.figure.Figure
    """
    if hasattr(result, "samples"):
        samples, best, all_names = result.samples, result.fit.values, result.names
    elif getattr(result, "bootstrap", None):
        samples = np.array(result.bootstrap["values"], dtype=float)
        best, all_names = result.values, result.names
    else:
        raise Error("corner draws a SampleResult or a FitResult with a bootstrap")
    chosen = list(names or all_names)
    index = [all_names.index(n) for n in chosen]
    n = len(index)
    figure = Figure(figsize=(2.3 * n + 0.8, 2.3 * n + 0.6), layout="constrained")
    axes = figure.subplots(n, n, squeeze=False)
    # Every panel of a column spans the same range, so that its ticks line
    # up; at most four ticks, slanted, keep long values such as 6.5075 apart.
    limits = [(samples[:, i].min(), samples[:, i].max()) for i in index]
    for row in range(n):
        for col in range(n):
            ax = axes[row][col]
            if col > row:
                ax.set_visible(False)
                continue
            x = samples[:, index[col]]
            if row == col:
                ax.hist(x, bins=bins, color="#3b6ea5", histtype="stepfilled", alpha=0.75)
                for q in np.percentile(x, [16, 50, 84]):
                    ax.axvline(q, color="0.3", lw=0.8, ls="--")
                ax.axvline(best[index[col]], color="#d1495b", lw=1.2)
                ax.set_yticks([])
                ax.set_title(f"{chosen[col]}\n{np.mean(x):.5g} ± {np.std(x, ddof=1):.2g}",
                             fontsize=8)
            else:
                y = samples[:, index[row]]
                ax.hist2d(x, y, bins=bins, cmap="Blues")
                ax.plot(best[index[col]], best[index[row]], "+", color="#d1495b", ms=10)
            ax.set_xlim(limits[col])
            ax.xaxis.set_major_locator(MaxNLocator(4))
            if row != col:
                ax.set_ylim(limits[row])
                ax.yaxis.set_major_locator(MaxNLocator(4))
            if row == n - 1:
                ax.set_xlabel(chosen[col], fontsize=8)
                ax.tick_params(axis="x", labelrotation=45)
            else:
                ax.set_xticklabels([])
            if col == 0 and row > 0:
                ax.set_ylabel(chosen[row], fontsize=8)
            elif col > 0:
                ax.set_yticklabels([])
            ax.tick_params(labelsize=7)
    return figure


def search_maps(report):
    """The maps of a companion search (a :class:`SearchResult`, its report
    dict or a ``mirvo search --json`` file): the chi2 improvement over the
    primary alone with the best companion marked, and, when computed, the
    3-sigma detection limit as a map and against separation.

    Returns
    -------
    matplotlib.figure.Figure
    """
    import json
    if isinstance(report, (str, os.PathLike)):
        try:
            with open(report) as f:
                report = json.load(f)
        except (OSError, ValueError) as e:
            raise Error(f"{report}: not a mirvo search report ({e})") from None
    report = getattr(report, "report", report)
    if "chi2_map" not in report:
        raise Error("not a mirvo search report: it has no chi2_map")

    def array(rows):
        return np.array([[np.nan if v is None else v for v in r] for r in rows], dtype=float)

    axis = np.array(report["axis"], dtype=float)
    step = report["field"]["step"]
    extent = [axis[0] - step / 2, axis[-1] + step / 2] * 2
    improvement = report["primary"]["chi2"] - array(report["chi2_map"])
    c = report["companion"]
    limits = report.get("limits") or []
    panels = 3 if limits else 1
    figure = Figure(figsize=(5.2 * panels, 4.6), layout="constrained")
    axes = figure.subplots(1, panels, squeeze=False)[0]
    ax = axes[0]
    # East to the left, as on the sky.
    # A square-root scale: a faint companion's peak would hide every other
    # structure of the map on a linear one.
    image = ax.imshow(improvement, origin="lower", extent=extent, cmap="magma",
                      interpolation="nearest",
                      norm=colors.PowerNorm(0.5, vmin=0, vmax=max(np.nanmax(improvement), 1e-9)))
    ax.invert_xaxis()
    figure.colorbar(image, ax=ax, label="χ² improvement over the primary alone", shrink=0.9)
    ax.plot(c["x"], c["y"], "o", mfc="none", mec="#37c8ab", ms=14, mew=1.5)
    ax.set_title(f"best companion: ρ = {c['separation']:.3g} mas, θ = {c['pa']:.4g}°, "
                 f"f = {c['flux_ratio']:.3g}\n{report['significance']:.1f}σ "
                 f"({report['candidates']} places searched)", fontsize=9)
    for a in axes[:2]:
        a.set_xlabel("x: east offset (mas)")
        a.set_ylabel("y: north offset (mas)")
        a.set_aspect("equal")
    if limits:
        by_sigma = {int(x["sigma"]): x for x in limits}
        three = by_sigma.get(3, limits[0])
        ax = axes[1]
        magnitude = -2.5 * np.log10(array(three["map"]))
        image = ax.imshow(magnitude, origin="lower", extent=extent, cmap="viridis",
                          interpolation="nearest")
        ax.invert_xaxis()
        figure.colorbar(image, ax=ax, label="Δmag detected at 3σ", shrink=0.9)
        ax.set_title("detection limit at 3σ", fontsize=9)
        ax = axes[2]
        for sigma, colour in ((3, "#3b6ea5"), (5, "#d1495b")):
            if sigma in by_sigma:
                curve = np.array(by_sigma[sigma]["curve"], dtype=float)
                ax.plot(by_sigma[sigma]["radius"], -2.5 * np.log10(curve), color=colour,
                        label=f"{sigma}σ (azimuthal median)")
        ax.invert_yaxis()
        ax.set_xlabel("separation (mas)")
        ax.set_ylabel("Δmag of a detectable companion")
        ax.grid(alpha=0.3)
        ax.legend(fontsize=8)
        ax.set_title("detection limit against separation", fontsize=9)
    return figure
