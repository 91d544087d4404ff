"""Dense panels: many thousands of points drawn as the number of points in
each cell of a grid about two pixels square, with the points of sparsely
filled cells drawn one by one on top, so that the envelope of the data and
its outliers stay visible where single markers would only pile up."""

import numpy as np
from matplotlib import colors
from matplotlib.lines import Line2D

# Above this many points a panel is drawn as a density. Beyond about ten
# thousand markers a panel of the overview's size is covered several times
# over, and one error bar per point costs some 15 µs and 1.5 kB (its own
# path object).
DENSE_POINTS = 20_000
# Cells across and up a panel: about two pixels each at the overview's
# size and resolution (a panel some 450 x 380 pixels at 110 dots per inch).
CELLS = (240, 180)
# The points of a cell holding at most this many are drawn singly: at most
# SPARSE times the cells, some 86 000 markers, however the points spread.
SPARSE = 2
# At most this many distinct x values: a column of cells over each.
FEW_PLACES = CELLS[0] // 4
# Light grey for a cell of one point, so that it still shows on white, to
# black for the fullest; on a logarithmic scale of counts.
_GREYS = colors.LinearSegmentedColormap.from_list("density", ["#b4b4b4", "#101010"])


def count(n):
    """A count with its thousands apart: 1 002 000."""
    return f"{n:,}".replace(",", " ")


def padded(values, margin=0.05):
    """[low, high] of the values with the margin matplotlib puts around a
    scatter's points, so that a dense panel spans what the sparse one
    would."""
    values = values[np.isfinite(values)]
    if not values.size:
        return (0.0, 1.0)
    low, high = float(values.min()), float(values.max())
    if high <= low:
        half = 0.5 * max(abs(low), 1.0) * margin
        return (low - half, high + half)
    pad = margin * (high - low)
    return (low - pad, high + pad)


class Grid:
    """Uniform cells over x in `xlimits` and y in `ylimits`, uniform in
    log10(y) on a logarithmic axis."""

    def __init__(self, xlimits, ylimits, log=False, cells=CELLS):
        self.log = log
        self.nx, self.ny = cells
        self.x = tuple(float(v) for v in xlimits)
        self.y = tuple(float(np.log10(v)) if log else float(v) for v in ylimits)

    def edges(self):
        x = np.linspace(*self.x, self.nx + 1)
        y = np.linspace(*self.y, self.ny + 1)
        return x, 10.0 ** y if self.log else y

    def cells(self, x, y):
        """Each point's cell (flat index, row by row from the bottom), -1
        for a point outside the grid or not finite."""
        with np.errstate(divide="ignore", invalid="ignore"):
            y = np.log10(y) if self.log else np.asarray(y, dtype=float)
            inside = (x >= self.x[0]) & (x <= self.x[1]) & (y >= self.y[0]) & (y <= self.y[1])
            # A point on the upper edge belongs to the last cell.
            i = np.minimum(((x - self.x[0]) * (self.nx / (self.x[1] - self.x[0]))), self.nx - 1)
            j = np.minimum(((y - self.y[0]) * (self.ny / (self.y[1] - self.y[0]))), self.ny - 1)
        flat = np.full(np.shape(x), -1, dtype=np.int64)
        flat[inside] = j[inside].astype(np.int64) * self.nx + i[inside].astype(np.int64)
        return flat

    def counts(self, flat):
        """Points per cell (ny x nx) of the cells `cells` gave."""
        return np.bincount(flat[flat >= 0], minlength=self.nx * self.ny).reshape(self.ny,
                                                                                  self.nx)


def _mesh(ax, grid, values, **style):
    x, y = grid.edges()
    mesh = ax.pcolormesh(x, y, values, shading="flat", rasterized=True, **style)
    ax.set_xlim(*grid.x)
    return mesh


def density(ax, grid, x, y, gid, zorder=1):
    """Draws the points' counts per cell; returns each point's cell and the
    counts."""
    flat = grid.cells(x, y)
    counts = grid.counts(flat)
    shown = np.ma.masked_equal(counts, 0)
    _mesh(ax, grid, shown, cmap=_GREYS, zorder=zorder, gid=gid + "-density",
          norm=colors.LogNorm(1, max(2, int(counts.max(initial=0)))))
    return flat, counts


def columns(ax, x, y, ylimits, gid, zorder=1):
    """`density` for points at a few x values only (the channels of a
    spectrum of few channels): a column of cells over each value, narrower
    than the gap to the next, instead of a cell column two pixels wide."""
    places, which = np.unique(x, return_inverse=True)
    n = places.size
    grid = Grid((-0.5, n - 0.5), ylimits, cells=(n, CELLS[1]))
    flat = grid.cells(which.astype(float), y)
    counts = grid.counts(flat)
    span = padded(x)
    half = 0.3 * (np.min(np.diff(places)) if n > 1 else (span[1] - span[0]) / 10)
    edges = np.ravel(np.c_[places - half, places + half])
    xlimits = padded(edges)
    # Every other cell is the gap between two columns.
    shown = np.ma.masked_all((grid.ny, 2 * n - 1))
    shown[:, ::2] = np.ma.masked_equal(counts, 0)
    ax.pcolormesh(edges, grid.edges()[1], shown, shading="flat", rasterized=True, cmap=_GREYS,
                  zorder=zorder, gid=gid + "-density",
                  norm=colors.LogNorm(1, max(2, int(counts.max(initial=0)))))
    ax.set_xlim(*xlimits)
    return flat, counts


def sparse(flat, counts):
    """Which points lie in cells of at most SPARSE points."""
    single = np.zeros(flat.shape, dtype=bool)
    inside = flat >= 0
    single[inside] = counts.ravel()[flat[inside]] <= SPARSE
    return single


def singles(ax, x, y, wave, norm, cmap, gid, single):
    """The points of sparse cells, coloured by wavelength like the markers
    of a panel with few points."""
    return ax.scatter(x[single], y[single], c=wave[single], s=8, cmap=cmap, norm=norm,
                      zorder=3, linewidths=0, gid=gid)


def _spread(mask, pick):
    """Each cell's largest (np.max) or smallest (np.min) value over its 3 x 3
    neighbourhood, nothing beyond the edges."""
    padded = np.pad(mask, 1, constant_values=pick is np.min)
    rows, cols = mask.shape
    return pick([padded[j:j + rows, i:i + cols] for j in range(3) for i in range(3)], axis=0)


def _closed(mask):
    return _spread(_spread(mask, np.max), np.min)


def model(ax, grid, x, m, gid, label):
    """The outline of the cells the model's values fall in, in the model's
    colour over the data's density (a filled region would hide it); a
    legend entry names it."""
    # Closed over one cell, so that the gaps between neighbouring cells of a
    # sparse stretch do not each get an outline of their own.
    occupied = _closed(grid.counts(grid.cells(x, m)) > 0).astype(float)
    if np.any(occupied):
        xe, ye = grid.edges()
        # The cells' centres, and an empty cell all round on the grid's
        # edges, so that the outline closes there.
        xs = np.r_[xe[0], (xe[:-1] + xe[1:]) / 2, xe[-1]]
        ys = np.r_[ye[0], (ye[:-1] + ye[1:]) / 2, ye[-1]]
        contour = ax.contour(xs, ys, np.pad(occupied, 1), levels=[0.5], colors="crimson",
                             linewidths=1.0, zorder=4)
        for lines in contour.collections:
            lines.set_gid(gid)
    ax.add_line(Line2D([], [], color="crimson", lw=1.0, label=label + " (outline of its values)"))


def note(n, single, error=None, unit=""):
    """What a dense panel shows instead of its points, for the note drawn
    in it."""
    text = (f"{count(n)} points shown as density (grey, darker: more, log scale); "
            f"\nthe {count(single)} in sparse cells drawn singly")
    if error is not None:
        finite = error[np.isfinite(error)]
        median = f" (median σ {np.median(finite):.3g}{unit})" if finite.size else ""
        text += f"; error bars not drawn{median}"
    return text


class Means:
    """The mean of a value (the wavelength) over the points in each cell,
    gathered a slice of points at a time."""

    def __init__(self, grid):
        self.grid = grid
        self.counts = np.zeros(grid.nx * grid.ny)
        self.sums = np.zeros(grid.nx * grid.ny)

    def add(self, x, y, values):
        flat = self.grid.cells(x, y)
        inside = flat >= 0
        cells = self.grid.nx * self.grid.ny
        self.counts += np.bincount(flat[inside], minlength=cells)
        self.sums += np.bincount(flat[inside], weights=values[inside], minlength=cells)

    def draw(self, ax, norm, cmap, gid):
        """The cells holding points, coloured by their mean."""
        with np.errstate(invalid="ignore", divide="ignore"):
            mean = (self.sums / self.counts).reshape(self.grid.ny, self.grid.nx)
        _mesh(ax, self.grid, np.ma.masked_invalid(mean), cmap=cmap, norm=norm, gid=gid)
