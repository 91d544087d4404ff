"""OIFITS files read by the project's reader, as numpy arrays."""

import os

import numpy as np

from . import _mirvo


class Record:
    """Named fields of one OIFITS item; the fields are attributes."""

    _kind = "record"

    def __init__(self, fields):
        self.__dict__.update(fields)

    def __repr__(self):
        return f"<{self._kind} {self._summary()}>"

    def _summary(self):
        return getattr(self, "name", "")


class Target(Record):
    """A row of OI_TARGET: ``id``, ``name``, ``ra`` and ``dec`` (degrees),
    ``equinox`` (years), ``spectral_type``."""
    _kind = "target"


class Array(Record):
    """An OI_ARRAY: ``name``, ``frame``, ``centre`` (metres) and ``stations``,
    dicts with ``name``, ``telescope``, ``index`` (STA_INDEX), ``diameter``
    and ``xyz`` (metres, from the centre)."""
    _kind = "OI_ARRAY"


class Wavelength(Record):
    """An OI_WAVELENGTH: ``insname``, ``eff_wave`` and ``eff_band``
    (metres)."""
    _kind = "OI_WAVELENGTH"

    def _summary(self):
        n = len(self.eff_wave)
        return f"{self.insname!r}, {n} channel{'' if n == 1 else 's'}"


class DataTable(Record):
    """A data table joined to its wavelengths and stations.

    Every table has ``hdu``, ``extname``, ``insname``, ``arrname``,
    ``eff_wave`` and ``eff_band`` (metres, one per channel), per row
    ``target_id``, ``time`` (s), ``mjd`` (days), ``int_time`` (s),
    ``sta_index`` (rows x 2, or x 3 for OI_T3, as in the file) and
    ``sta_name`` (the same shape, joined from the OI_ARRAY; empty names
    without one), and ``flag`` (rows x channels, bool). Per-channel data
    are (rows x channels) arrays with the file's column names in lower case;
    angles in degrees; nulls are NaN.
    """

    def _summary(self):
        rows, channels = self.flag.shape
        return f"hdu {self.hdu}, {self.insname!r}, {rows} rows x {channels} channels"

    @property
    def _kind(self):
        return self.extname

    @property
    def rows(self):
        return self.flag.shape[0]


class BaselineTable(DataTable):
    """OI_VIS or OI_VIS2: ``ucoord`` and ``vcoord`` (metres) per row."""

    @property
    def spatial_frequency(self):
        """Baseline length over wavelength, cycles per radian (rows x
        channels)."""
        return np.hypot(self.ucoord, self.vcoord)[:, None] / self.eff_wave[None, :]


class TriangleTable(DataTable):
    """OI_T3: ``u1coord``, ``v1coord``, ``u2coord``, ``v2coord`` (metres) per
    row; the third baseline closes the triangle."""

    @property
    def max_spatial_frequency(self):
        """The triangle's longest baseline over wavelength, cycles per radian
        (rows x channels)."""
        u3, v3 = self.u1coord + self.u2coord, self.v1coord + self.v2coord
        longest = np.max([np.hypot(self.u1coord, self.v1coord),
                          np.hypot(self.u2coord, self.v2coord), np.hypot(u3, v3)], axis=0)
        return longest[:, None] / self.eff_wave[None, :]


class FluxTable(DataTable):
    """OI_FLUX (version 2): ``fluxdata`` and ``fluxerr`` (rows x channels,
    in ``unit``, the file's TUNIT) whichever of FLUXDATA or FLUX the file
    names the column (``flux_column``), ``calstat`` ('C' or 'U'), ``fov``
    (arcseconds, NaN when absent) and ``fovtype``; ``time`` is None (the
    table has no TIME) and ``sta_index`` is rows x 1 for uncalibrated
    spectra of one telescope, rows x 0 otherwise."""


class Correlations(Record):
    """OI_CORR (version 2): ``corrname``, ``ndata`` and per row ``iindx``,
    ``jindx`` (1-based) and ``corr``, the upper triangle of the correlation
    matrix of the data values that name it."""
    _kind = "OI_CORR"

    def _summary(self):
        return f"{self.corrname!r}, {self.ndata} values, {len(self.corr)} correlations"


class OiData:
    """The tables of an OIFITS file (see :func:`mirvo.read`).

    Attributes
    ----------
    path : str
    version : int
        1 or 2.
    date_obs : str
        The primary header's DATE-OBS, or "".
    targets : list of Target
    arrays : list of Array
    wavelengths : list of Wavelength
    vis, vis2, t3 : list of DataTable
        OI_VIS, OI_VIS2 and OI_T3 tables, in file order.
    flux : list of FluxTable
        OI_FLUX tables, in file order.
    corr : list of Correlations
        OI_CORR tables, in file order.
    """

    def __init__(self, fields):
        self.path = fields["path"]
        self.version = fields["version"]
        self.date_obs = fields["date_obs"]
        self.targets = [Target(t) for t in fields["targets"]]
        self.arrays = [Array(a) for a in fields["arrays"]]
        self.wavelengths = [Wavelength(w) for w in fields["wavelengths"]]
        self.vis = [BaselineTable(t) for t in fields["vis"]]
        self.vis2 = [BaselineTable(t) for t in fields["vis2"]]
        self.t3 = [TriangleTable(t) for t in fields["t3"]]
        self.flux = [FluxTable(t) for t in fields["flux"]]
        self.corr = [Correlations(c) for c in fields["corr"]]

    def target(self, target_id):
        """The target of this TARGET_ID, or None."""
        return next((t for t in self.targets if t.id == target_id), None)

    @property
    def instruments(self):
        """The INSNAME values of the data tables, in file order, once each."""
        names = []
        for table in self.vis + self.vis2 + self.t3:
            if table.insname not in names:
                names.append(table.insname)
        return names

    @property
    def date(self):
        """The observation's date: the primary header's DATE-OBS, else the
        first data table's."""
        if self.date_obs:
            return self.date_obs
        return next((t.date_obs for t in self.vis2 + self.vis + self.t3 if t.date_obs), "")

    def __repr__(self):
        counts = ", ".join(f"{len(v)} {k}" for k, v in
                           [("OI_VIS", self.vis), ("OI_VIS2", self.vis2), ("OI_T3", self.t3)])
        return f"<OiData {self.path!r}: version {self.version}, {counts}>"


def read(path):
    """Reads an OIFITS file (version 1 or 2), or several.

    Parameters
    ----------
    path : path, or a list of paths
        The file; its name is taken literally.

    Returns
    -------
    OiData, or a list of OiData for a list of paths
        One object per table, each data table with its wavelengths and
        station names joined.

    Raises
    ------
    mirvo.Error
        When the file cannot be read or breaks the standard in a way that
        matters, naming the HDU, the row or column and the fault.
    """
    if isinstance(path, (list, tuple)):
        return [OiData(_mirvo.read(os.fspath(p))) for p in path]
    return OiData(_mirvo.read(os.fspath(path)))
