"""The whole disk fit checked by an independent one.

mirvo simulates a uniform disk with noise and fits its diameter to the
squared visibilities; SciPy's least_squares, with numerical derivatives,
fits the same file read here with astropy. The two best values agree within
a tenth of mirvo's 1-sigma error, and the two errors within 2 %.

    fit_scipy_check.py MIRVO_PROGRAM EXAMPLES_DIR FIT_OBSERVATION

FIT_OBSERVATION is the observation the fit tests share
(tests/support/fit_observation.toml).
"""
import json
import os
import subprocess
import sys
import tempfile

import numpy as np
from astropy.io import fits
from scipy.optimize import least_squares
from scipy.special import j1

MAS = np.pi / (180.0 * 3600.0 * 1000.0)  # one milliarcsecond in radians

SOURCE = """\
[[source]]
kind = "disk"
diameter = 2.3
"""

MODEL = """\
[[source]]
kind = "disk"
diameter = { value = 1.0, free = true, min = 0.0, max = 10.0 }
"""


def squared_visibilities(path):
    """V^2, errors, u and v (metres) and wavelengths (metres) of the
    unflagged, finite points of every OI_VIS2 table."""
    values, errors, us, vs, waves = [], [], [], [], []
    with fits.open(path) as hdus:
        wavelengths = {
            h.header["INSNAME"]: np.asarray(h.data["EFF_WAVE"], dtype=float)
            for h in hdus
            if h.header.get("EXTNAME") == "OI_WAVELENGTH"
        }
        for h in hdus:
            if h.header.get("EXTNAME") != "OI_VIS2":
                continue
            wave = wavelengths[h.header["INSNAME"]]
            data = np.asarray(h.data["VIS2DATA"], dtype=float).reshape(len(h.data), -1)
            error = np.asarray(h.data["VIS2ERR"], dtype=float).reshape(data.shape)
            flag = np.asarray(h.data["FLAG"], dtype=bool).reshape(data.shape)
            u = np.repeat(np.asarray(h.data["UCOORD"], dtype=float)[:, None], data.shape[1], 1)
            v = np.repeat(np.asarray(h.data["VCOORD"], dtype=float)[:, None], data.shape[1], 1)
            w = np.broadcast_to(wave, data.shape)
            keep = ~flag & np.isfinite(data) & np.isfinite(error) & (error > 0)
            for column, into in ((data, values), (error, errors), (u, us), (v, vs), (w, waves)):
                into.append(column[keep])
    return tuple(np.concatenate(c) for c in (values, errors, us, vs, waves))


def main():
    program, examples, shared = sys.argv[1], sys.argv[2], sys.argv[3]
    with open(shared) as f:
        text = f.read()
    for key, value in (("@EXAMPLES@", examples), ("@SEED@", "424242")):
        if key not in text:
            sys.exit(f"{shared}: no {key} to fill in")
        text = text.replace(key, value, 1)
    with tempfile.TemporaryDirectory(prefix="mirvo-scipy-") as work:
        observation = os.path.join(work, "disk.toml")
        data = os.path.join(work, "disk.fits")
        model = os.path.join(work, "model.toml")
        results = os.path.join(work, "fit.json")
        with open(observation, "w") as f:
            f.write(text + SOURCE)
        with open(model, "w") as f:
            f.write(MODEL)
        subprocess.run([program, "simulate", observation, "-o", data], check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run([program, "fit", data, "-m", model, "--use", "v2", "--json", results],
                       check=True, stdout=subprocess.DEVNULL)
        with open(results) as f:
            mirvo = next(p for p in json.load(f)["parameters"]
                         if p["name"] == "source[1].diameter")

        vis2, error, u, v, wave = squared_visibilities(data)
        rho = np.hypot(u, v) / wave  # cycles per radian

        def residuals(p):
            x = np.pi * p[0] * MAS * rho
            return ((2.0 * j1(x) / x) ** 2 - vis2) / error

        fit = least_squares(residuals, x0=[1.0], bounds=([0.0], [10.0]), x_scale=[1.0],
                            xtol=1e-14, ftol=1e-14, gtol=1e-14)
        jacobian = fit.jac
        scipy_error = float(np.sqrt(np.linalg.inv(jacobian.T @ jacobian)[0, 0]))
        scipy_value = float(fit.x[0])

    print(f"mirvo  diameter {mirvo['value']:.9f} +- {mirvo['error']:.3g} mas")
    print(f"SciPy  diameter {scipy_value:.9f} +- {scipy_error:.3g} mas ({len(vis2)} V^2)")
    failures = []
    if abs(scipy_value - mirvo["value"]) > mirvo["error"] / 10:
        failures.append("the best values differ by more than a tenth of the error")
    if abs(scipy_error / mirvo["error"] - 1) > 0.02:
        failures.append("the errors differ by more than 2 %")
    if abs(mirvo["value"] - 2.3) > 3 * mirvo["error"]:
        failures.append("the true diameter 2.3 mas is not within 3 sigma")
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
