"""OIFITS files in the shapes real instruments write, built with astropy for
the tests: channels on a dispersion law, several instruments, arrays and
targets, rows listed baseline by baseline, every triangle of a night."""

import itertools

import numpy as np
from astropy.io import fits


def dispersion_law(n, first=2.0e-6, last=2.4e-6, curvature=0.15):
    """n channel wavelengths (metres) of a prism: quadratic in the channel,
    and their bandwidths."""
    x = np.linspace(0.0, 1.0, n)
    wave = first + (last - first) * (x + curvature * x * (x - 1))
    band = np.gradient(wave) if n > 1 else np.array([5e-8])
    return wave.astype(np.float32), np.abs(band).astype(np.float32)


class Night:
    """A night's rows of one instrument, array and target: every baseline
    and triangle of the stations at each time, in baseline order (all the
    times of a baseline, then the next baseline's)."""

    def __init__(self, insname, arrname, stations, xyz, mjds, target_id, channels,
                 int_time=60.0):
        self.insname, self.arrname = insname, arrname
        self.stations, self.xyz = list(stations), np.asarray(xyz, float)
        self.mjds, self.target_id, self.channels = list(mjds), target_id, channels
        self.int_time = int_time

    def baselines(self):
        return list(itertools.combinations(range(len(self.stations)), 2))

    def triangles(self):
        return list(itertools.combinations(range(len(self.stations)), 3))

    def uv(self, a, b, k):
        """u, v (metres) of stations a -> b at time k: the station offsets
        turned by the hour."""
        d = self.xyz[b] - self.xyz[a]
        angle = 0.2 * k
        return (d[0] * np.cos(angle) - d[1] * np.sin(angle),
                d[0] * np.sin(angle) + d[1] * np.cos(angle))

    def vis2_rows(self, error=0.02):
        rows = []
        for a, b in self.baselines():
            for k, mjd in enumerate(self.mjds):
                u, v = self.uv(a, b, k)
                rows.append(dict(target_id=self.target_id, mjd=mjd, int_time=self.int_time,
                                 sta_index=(self.stations[a], self.stations[b]), u=u, v=v,
                                 value=np.full(self.channels, 0.5),
                                 error=np.full(self.channels, error),
                                 flag=np.zeros(self.channels, bool)))
        return rows

    def vis_rows(self, phase=None):
        """OI_VIS rows; `phase` (degrees, per channel) as the file's VISPHI."""
        rows = []
        for a, b in self.baselines():
            for k, mjd in enumerate(self.mjds):
                u, v = self.uv(a, b, k)
                rows.append(dict(target_id=self.target_id, mjd=mjd, int_time=self.int_time,
                                 sta_index=(self.stations[a], self.stations[b]), u=u, v=v,
                                 amp=np.full(self.channels, 0.7),
                                 amp_error=np.full(self.channels, 0.02),
                                 phi=(np.zeros(self.channels) if phase is None
                                      else np.asarray(phase, float)),
                                 phi_error=np.full(self.channels, 2.0),
                                 flag=np.zeros(self.channels, bool)))
        return rows

    def t3_rows(self, error=1.5):
        rows = []
        for a, b, c in self.triangles():
            for k, mjd in enumerate(self.mjds):
                u1, v1 = self.uv(a, b, k)
                u2, v2 = self.uv(b, c, k)
                rows.append(dict(target_id=self.target_id, mjd=mjd, int_time=self.int_time,
                                 sta_index=(self.stations[a], self.stations[b],
                                            self.stations[c]),
                                 u1=u1, v1=v1, u2=u2, v2=v2,
                                 amp=np.full(self.channels, 0.3),
                                 amp_error=np.full(self.channels, 0.05),
                                 phi=np.full(self.channels, 10.0),
                                 phi_error=np.full(self.channels, error),
                                 flag=np.zeros(self.channels, bool)))
        return rows


def _column(name, fmt, values, unit=None):
    return fits.Column(name=name, format=fmt, array=values, unit=unit)


def _data_table(extname, rows, columns, insname, arrname, date="2021-04-01"):
    hdu = fits.BinTableHDU.from_columns(columns, name=extname)
    hdu.header["OI_REVN"] = 2
    hdu.header["DATE-OBS"] = date
    hdu.header["INSNAME"] = insname
    hdu.header["ARRNAME"] = arrname
    return hdu


def _common(rows, n):
    return [
        _column("TARGET_ID", "I", [r["target_id"] for r in rows]),
        _column("TIME", "D", [0.0] * len(rows), "s"),
        _column("MJD", "D", [r["mjd"] for r in rows], "day"),
        _column("INT_TIME", "D", [r["int_time"] for r in rows], "s"),
    ]


def vis2_table(insname, arrname, rows):
    n = len(rows[0]["value"])
    columns = _common(rows, n) + [
        _column("VIS2DATA", f"{n}D", np.array([r["value"] for r in rows])),
        _column("VIS2ERR", f"{n}D", np.array([r["error"] for r in rows])),
        _column("UCOORD", "D", [r["u"] for r in rows], "m"),
        _column("VCOORD", "D", [r["v"] for r in rows], "m"),
        _column("STA_INDEX", "2I", np.array([r["sta_index"] for r in rows])),
        _column("FLAG", f"{n}L", np.array([r["flag"] for r in rows])),
    ]
    return _data_table("OI_VIS2", rows, columns, insname, arrname)


def vis_table(insname, arrname, rows, amptyp="absolute", phityp="differential"):
    n = len(rows[0]["phi"])
    columns = _common(rows, n) + [
        _column("VISAMP", f"{n}D", np.array([r["amp"] for r in rows])),
        _column("VISAMPERR", f"{n}D", np.array([r["amp_error"] for r in rows])),
        _column("VISPHI", f"{n}D", np.array([r["phi"] for r in rows]), "deg"),
        _column("VISPHIERR", f"{n}D", np.array([r["phi_error"] for r in rows]), "deg"),
        _column("UCOORD", "D", [r["u"] for r in rows], "m"),
        _column("VCOORD", "D", [r["v"] for r in rows], "m"),
        _column("STA_INDEX", "2I", np.array([r["sta_index"] for r in rows])),
        _column("FLAG", f"{n}L", np.array([r["flag"] for r in rows])),
    ]
    hdu = _data_table("OI_VIS", rows, columns, insname, arrname)
    hdu.header["AMPTYP"] = amptyp
    hdu.header["PHITYP"] = phityp
    return hdu


def t3_table(insname, arrname, rows):
    n = len(rows[0]["phi"])
    columns = _common(rows, n) + [
        _column("T3AMP", f"{n}D", np.array([r["amp"] for r in rows])),
        _column("T3AMPERR", f"{n}D", np.array([r["amp_error"] for r in rows])),
        _column("T3PHI", f"{n}D", np.array([r["phi"] for r in rows]), "deg"),
        _column("T3PHIERR", f"{n}D", np.array([r["phi_error"] for r in rows]), "deg"),
        _column("U1COORD", "D", [r["u1"] for r in rows], "m"),
        _column("V1COORD", "D", [r["v1"] for r in rows], "m"),
        _column("U2COORD", "D", [r["u2"] for r in rows], "m"),
        _column("V2COORD", "D", [r["v2"] for r in rows], "m"),
        _column("STA_INDEX", "3I", np.array([r["sta_index"] for r in rows])),
        _column("FLAG", f"{n}L", np.array([r["flag"] for r in rows])),
    ]
    return _data_table("OI_T3", rows, columns, insname, arrname)


def write_oifits(path, *, targets, arrays, wavelengths, tables):
    """targets: [(id, name, ra, dec)] in degrees; arrays: {arrname: [(sta_name,
    sta_index, (x, y, z))]}; wavelengths: {insname: (eff_wave, eff_band)} in
    metres; tables: HDUs from vis2_table and t3_table."""
    hdus = [fits.PrimaryHDU()]
    hdus[0].header["CONTENT"] = "OIFITS2"
    ids, names, ras, decs = zip(*targets)
    count = len(ids)
    target = fits.BinTableHDU.from_columns([
        _column("TARGET_ID", "I", ids),
        _column("TARGET", "16A", names),
        _column("RAEP0", "D", ras, "deg"),
        _column("DECEP0", "D", decs, "deg"),
        _column("EQUINOX", "E", [2000.0] * count, "yr"),
        _column("RA_ERR", "D", [0.0] * count, "deg"),
        _column("DEC_ERR", "D", [0.0] * count, "deg"),
        _column("SYSVEL", "D", [0.0] * count, "m/s"),
        _column("VELTYP", "8A", ["UNKNOWN"] * count),
        _column("VELDEF", "8A", ["OPTICAL"] * count),
        _column("PMRA", "D", [0.0] * count, "deg/yr"),
        _column("PMDEC", "D", [0.0] * count, "deg/yr"),
        _column("PMRA_ERR", "D", [0.0] * count, "deg/yr"),
        _column("PMDEC_ERR", "D", [0.0] * count, "deg/yr"),
        _column("PARALLAX", "E", [0.0] * count, "deg"),
        _column("PARA_ERR", "E", [0.0] * count, "deg"),
        _column("SPECTYP", "16A", ["UNKNOWN"] * count),
    ], name="OI_TARGET")
    target.header["OI_REVN"] = 2
    hdus.append(target)
    for arrname, stations in arrays.items():
        names, index, xyz = zip(*stations)
        array = fits.BinTableHDU.from_columns([
            _column("TEL_NAME", "16A", [f"T{k}" for k in index]),
            _column("STA_NAME", "16A", names),
            _column("STA_INDEX", "I", index),
            _column("DIAMETER", "E", [1.8] * len(index), "m"),
            _column("STAXYZ", "3D", np.array(xyz, float), "m"),
            _column("FOV", "D", [1.0] * len(index), "arcsec"),
            _column("FOVTYPE", "6A", ["FWHM"] * len(index)),
        ], name="OI_ARRAY")
        array.header["OI_REVN"] = 2
        array.header["ARRNAME"] = arrname
        array.header["FRAME"] = "GEOCENTRIC"
        for axis, value in zip("XYZ", (1942014.1, -5455311.9, -2688952.5)):
            array.header[f"ARRAY{axis}"] = value
        hdus.append(array)
    for insname, (wave, band) in wavelengths.items():
        table = fits.BinTableHDU.from_columns([
            _column("EFF_WAVE", "E", np.asarray(wave, np.float32), "m"),
            _column("EFF_BAND", "E", np.asarray(band, np.float32), "m"),
        ], name="OI_WAVELENGTH")
        table.header["OI_REVN"] = 2
        table.header["INSNAME"] = insname
        hdus.append(table)
    hdus.extend(tables)
    fits.HDUList(hdus).writeto(path, overwrite=True)
    return path
