"""mirvo fit on a file whose squared visibilities are correlated (OI_CORR),
checked against a direct generalised-least-squares computation.

The test writes the file itself with astropy: four channels per row, the
errors of a row's channels correlated as 0.7^|i - j|, rows independent.
The GLS fit here minimises (d - m)^T S^-1 (d - m), S = D C D, with SciPy on
the residuals whitened by NumPy's Cholesky factor of S, and takes the
errors from (J^T S^-1 J)^-1. mirvo's best values and errors agree with it;
with --correlations off mirvo gives the ordinary least-squares fit
instead. Two such files fitted together keep each file's correlations,
band smearing keeps them, and a bootstrap draws correlated points whole. A
correlation matrix that is not positive definite and an index past NDATA
are refused in one line.

    fit_correlations_check.py MIRVO_PROGRAM
"""
import json
import os
import subprocess
import sys
import tempfile

import numpy as np
from astropy.io import fits
from scipy.optimize import least_squares

MAS = np.pi / (180.0 * 3600.0 * 1000.0)
CHANNELS = 4
ROWS = 12
RHO = 0.7
TRUE_FWHM, TRUE_FLUX = 3.0, 0.3

MODEL = """\
[[source]]
kind = "gaussian"
flux = 1.0
fwhm = { value = 2.0, free = true, min = 0.1, max = 20.0 }

[[source]]
kind = "point"
flux = { value = 0.1, free = true, min = 0.0, max = 5.0 }
"""


def squared_visibility(p, q):
    """A Gaussian of FWHM p[0] mas and flux 1 plus a point of flux p[1],
    at spatial frequency q (cycles per radian)."""
    gaussian = np.exp(-(np.pi * p[0] * MAS * q) ** 2 / (4 * np.log(2)))
    return ((gaussian + p[1]) / (1 + p[1])) ** 2


def coverage():
    angle = np.linspace(0, np.pi, ROWS, endpoint=False)
    length = np.linspace(20.0, 90.0, ROWS)
    u, v = length * np.sin(angle), length * np.cos(angle)
    wave = np.linspace(1.6e-6, 2.2e-6, CHANNELS)
    return u, v, wave


def write_file(path, data, error, ndata, corr_rows, corrindx):
    u, v, wave = coverage()
    primary = fits.PrimaryHDU()
    primary.header["CONTENT"] = "OIFITS2"
    target = fits.BinTableHDU.from_columns([
        fits.Column("TARGET_ID", "I", array=[1]), fits.Column("TARGET", "32A", array=["STAR"]),
        fits.Column("RAEP0", "D", array=[10.0]), fits.Column("DECEP0", "D", array=[-20.0]),
        fits.Column("EQUINOX", "E", array=[2000.0])], name="OI_TARGET")
    target.header["OI_REVN"] = 2
    wavelength = fits.BinTableHDU.from_columns([
        fits.Column("EFF_WAVE", "E", array=wave), fits.Column("EFF_BAND", "E", array=wave / 50)],
        name="OI_WAVELENGTH")
    wavelength.header.update({"OI_REVN": 2, "INSNAME": "TEST"})
    f = "%dD" % CHANNELS
    vis2 = fits.BinTableHDU.from_columns([
        fits.Column("TARGET_ID", "I", array=np.ones(ROWS)),
        fits.Column("TIME", "D", array=np.zeros(ROWS)),
        fits.Column("MJD", "D", array=np.full(ROWS, 60000.0)),
        fits.Column("INT_TIME", "D", array=np.full(ROWS, 10.0)),
        fits.Column("VIS2DATA", f, array=data), fits.Column("VIS2ERR", f, array=error),
        fits.Column("CORRINDX_VIS2DATA", "J", array=corrindx),
        fits.Column("UCOORD", "D", array=u), fits.Column("VCOORD", "D", array=v),
        fits.Column("STA_INDEX", "2I", array=np.tile([1, 2], (ROWS, 1))),
        fits.Column("FLAG", "%dL" % CHANNELS, array=np.zeros((ROWS, CHANNELS), bool))],
        name="OI_VIS2")
    vis2.header.update({"OI_REVN": 2, "INSNAME": "TEST", "ARRNAME": "NONE",
                        "DATE-OBS": "2023-01-01", "CORRNAME": "C1"})
    i, j, c = (np.array(x) for x in zip(*corr_rows))
    corr = fits.BinTableHDU.from_columns([
        fits.Column("IINDX", "J", array=i), fits.Column("JINDX", "J", array=j),
        fits.Column("CORR", "D", array=c)], name="OI_CORR")
    corr.header.update({"OI_REVN": 1, "CORRNAME": "C1", "NDATA": ndata})
    fits.HDUList([primary, target, wavelength, vis2, corr]).writeto(path, overwrite=True)


def within_row_correlations():
    """OI_CORR rows (1-based IINDX < JINDX) and the full matrix C."""
    n = ROWS * CHANNELS
    full = np.eye(n)
    rows = []
    for r in range(ROWS):
        for a in range(CHANNELS):
            for b in range(a + 1, CHANNELS):
                k, m = r * CHANNELS + a, r * CHANNELS + b
                rows.append((k + 1, m + 1, RHO ** (b - a)))
                full[k, m] = full[m, k] = RHO ** (b - a)
    return rows, full


def gls(data, error, correlation, q):
    """The generalised least-squares fit and its errors."""
    cov = np.outer(error, error) * correlation
    lower = np.linalg.cholesky(cov)

    def whitened(p):
        return np.linalg.solve(lower, squared_visibility(p, q) - data)

    best = least_squares(whitened, [2.0, 0.1], x_scale=[1.0, 0.1], xtol=1e-15, ftol=1e-15,
                         gtol=1e-15).x
    step = 1e-6 * np.maximum(np.abs(best), 1e-3)
    jac = np.array([(squared_visibility(best + dp, q) - squared_visibility(best - dp, q)) / (2 * h)
                    for dp, h in ((np.array([step[0], 0]), step[0]),
                                  (np.array([0, step[1]]), step[1]))]).T
    errors = np.sqrt(np.diag(np.linalg.inv(jac.T @ np.linalg.solve(cov, jac))))
    return best, errors


def mirvo_fit(mirvo, path, model, *extra, paths=()):
    report = path + ".json"
    result = subprocess.run([mirvo, "fit", path] + list(paths) +
                            ["-m", model, "--json", report] + list(extra),
                            capture_output=True, text=True)
    if result.returncode != 0:
        return None, result
    with open(report) as f:
        result.report = json.load(f)
    values = {p["name"]: p for p in result.report["parameters"]}
    return values, result


def main():
    mirvo = sys.argv[1]
    failures = []
    u, v, wave = coverage()
    q = (np.hypot(u, v)[:, None] / wave[None, :]).ravel()
    error = np.full(ROWS * CHANNELS, 0.01)
    rows, correlation = within_row_correlations()
    noise = np.linalg.cholesky(np.outer(error, error) * correlation) @ \
        np.random.default_rng(29).standard_normal(ROWS * CHANNELS)
    data = squared_visibility([TRUE_FWHM, TRUE_FLUX], q) + noise
    corrindx = 1 + CHANNELS * np.arange(ROWS)
    shaped = lambda x: x.reshape(ROWS, CHANNELS)
    with tempfile.TemporaryDirectory() as work:
        model = os.path.join(work, "model.toml")
        with open(model, "w") as f:
            f.write(MODEL)
        path = os.path.join(work, "corr.fits")
        write_file(path, shaped(data), shaped(error), ROWS * CHANNELS, rows, corrindx)

        best, errors = gls(data, error, correlation, q)
        ols, _ = gls(data, error, np.eye(ROWS * CHANNELS), q)
        names = ["source[1].fwhm", "source[2].flux"]
        values, result = mirvo_fit(mirvo, path, model)
        if values is None:
            sys.exit("mirvo fit failed: " + result.stderr)
        for k, name in enumerate(names):
            got = values[name]
            if abs(got["value"] - best[k]) > 1e-4 * errors[k]:
                failures.append("%s %.9g, GLS %.9g (error %.3g)" % (name, got["value"], best[k],
                                                                     errors[k]))
            if abs(got["error"] / errors[k] - 1) > 1e-4:
                failures.append("%s error %.9g, GLS %.9g" % (name, got["error"], errors[k]))
        if "correlated" not in result.stdout or "'C1'" not in result.stdout:
            failures.append("the report does not say the correlations were used:\n" +
                            result.stdout)
        # The correlations change the answer: off, it is the ordinary one.
        if abs(best[0] - ols[0]) < 0.05 * errors[0]:
            failures.append("the test's correlations hardly move the fit")
        values, result = mirvo_fit(mirvo, path, model, "--correlations", "off")
        if values is None or abs(values[names[0]]["value"] - ols[0]) > 1e-4 * errors[0]:
            failures.append("--correlations off is not the ordinary fit: %s" % (
                result.stderr if values is None else values[names[0]]))
        elif "correlated" in result.stdout:
            failures.append("--correlations off still reports correlations")

        # Two files of the same values fitted together: each keeps its own
        # correlations (block by block), so the best values are the one
        # file's and the errors shrink by sqrt(2).
        twin = os.path.join(work, "twin.fits")
        write_file(twin, shaped(data), shaped(error), ROWS * CHANNELS, rows, corrindx)
        values, result = mirvo_fit(mirvo, path, model, paths=[twin])
        if values is None:
            failures.append("two correlated files: " + result.stderr)
        else:
            for k, name in enumerate(names):
                got = values[name]
                if abs(got["value"] - best[k]) > 1e-4 * errors[k] or \
                        abs(got["error"] * np.sqrt(2) / errors[k] - 1) > 1e-4:
                    failures.append("two files: %s %.9g +- %.3g, GLS %.9g +- %.3g / sqrt 2" % (
                        name, got["value"], got["error"], best[k], errors[k]))
            joined = result.report["data_correlations"]
            if joined["points"] != 2 * ROWS * CHANNELS or joined["groups"] != 2 * ROWS or \
                    joined["tables"] != [path + ": C1", twin + ": C1"]:
                failures.append("two files: data_correlations %r" % joined)

        # With band smearing the correlations still whiten the residuals;
        # bands of 1/50 of the wavelength barely move the fit.
        values, result = mirvo_fit(mirvo, path, model, "--smearing", "band")
        if values is None or result.report["data_correlations"]["points"] != ROWS * CHANNELS or \
                abs(values[names[0]]["value"] - best[0]) > 0.2 * errors[0]:
            failures.append("--smearing band with correlations: %s" % (
                result.stderr if values is None else values[names[0]]))

        # A bootstrap by row draws each correlated row (four channels) whole.
        values, result = mirvo_fit(mirvo, path, model, "--bootstrap", "20", "--bootstrap-by",
                                   "row")
        if values is None or result.report["bootstrap"]["groups"] != ROWS:
            failures.append("--bootstrap with correlations: %s" % (
                result.stderr if values is None else result.report["bootstrap"]))

        # Refusals, each one line naming the table.
        singular = [(i, j, 1.0 if (i, j) == (1, 2) else c) for i, j, c in rows]
        bad = {
            "not positive definite": (singular, ROWS * CHANNELS, corrindx),
            "outside 1 to NDATA": (rows, ROWS * CHANNELS, corrindx + 1),
        }
        for expected, (corr_rows, ndata, index) in bad.items():
            write_file(path, shaped(data), shaped(error), ndata, corr_rows, index)
            values, result = mirvo_fit(mirvo, path, model)
            message = result.stderr.strip()
            if values is not None or expected not in message or "\n" in message:
                failures.append("%s: status %d, %r" % (expected, result.returncode, message))
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
