"""A limb-darkened disk observed through its first null, checked against
a model computed here.

With noise (the fit tests' instrument, no percent floor, seeded): every
closure and differential phase lies in (-180, 180]; the normalised
residuals (V^2 - model) / VIS2ERR have a standard deviation of 1 within
0.05 both where the model's V^2 is below 1e-3 (the null) and where it is
above 0.1; `mirvo fit` started from the true diameter ends with a reduced
chi2 of 1 within 0.1.

Without noise (instrument NONE) and in the file `mirvo fit --simulate`
writes: every error whose value is written is finite and positive, in
degrees and at most 180 for the phases (VISPHIERR may be null where the
interspectrum carries no phase), and no error stands without its value; VIS2ERR is
the one error sigma of the coverage and T3PHIERR is
min(180, deg(sigma sqrt(sum 1 / |V_i|^2))) over the closure's three
baselines.

    null_noise_check.py MIRVO_PROGRAM EXAMPLES_DIR FIT_OBSERVATION
"""
import json
import os
import subprocess
import sys
import tempfile

import numpy as np
from astropy.io import fits
from scipy.special import jv

MAS = np.pi / (180.0 * 3600.0 * 1000.0)  # one milliarcsecond in radians
LINEAR, QUADRATIC = 0.25, 0.15


def source(diameter, free=False):
    value = f"{{ value = {diameter}, free = true, min = 1.0, max = 10.0 }}" if free else diameter
    return (f'[[source]]\nkind = "limb_darkened_disk"\nflux = 1.0\ndiameter = {value}\n'
            f"linear = {LINEAR}\nquadratic = {QUADRATIC}\n")


def visibility(diameter, rho):
    """The quadratic law 1 - a (1 - mu) - b (1 - mu)^2 written as
    c0 + c1 mu + c2 mu^2; the Hankel transform of mu^(2 nu) over the unit
    disk is 2^nu Gamma(nu + 1) J_(nu+1)(x) / x^(nu+1), 1 / (2 nu + 2) at 0."""
    x = np.pi * diameter * MAS * np.asarray(rho, dtype=float)
    c0, c1, c2 = 1 - LINEAR - QUADRATIC, LINEAR + 2 * QUADRATIC, -QUADRATIC
    terms = (c0 * jv(1, x) / x + c1 * np.sqrt(np.pi / 2) * jv(1.5, x) / x**1.5 +
             c2 * 2 * jv(2, x) / x**2)
    return terms / (c0 / 2 + c1 / 3 + c2 / 4)


def observation(shared, examples, seed, instrument, diameter):
    """The fit tests' observation on a denser coverage (25 hour angles, 60
    channels from 2.0 to 2.59 um), without the percent floor."""
    text = shared
    for key, value in (("@EXAMPLES@", examples), ("@SEED@", str(seed))):
        if key not in text:
            sys.exit(f"the shared observation has no {key} to fill in")
        text = text.replace(key, value, 1)
    for old, new in (("step = 1.0 }", "step = 0.25 }"), ("step = 0.05", "step = 0.01"),
                     ("channels = 8", "channels = 60"), ('name = "DEMO"', f'name = "{instrument}"'),
                     ("instrumentalvisibilitybias = 1.0", "instrumentalvisibilitybias = 0.0")):
        if old not in text:
            sys.exit(f"the shared observation has no '{old}' to change")
        text = text.replace(old, new, 1)
    return text + source(diameter)


def table(hdus, name):
    return next(h for h in hdus if h.header.get("EXTNAME") == name)


def frequencies(hdus, u, v):
    """|(u, v)| / lambda for every row and channel, cycles per radian."""
    wave = np.asarray(table(hdus, "OI_WAVELENGTH").data["EFF_WAVE"], dtype=float)
    return np.hypot(np.asarray(u, dtype=float), np.asarray(v, dtype=float))[:, None] / wave


def column(t, name):
    return np.asarray(t.data[name], dtype=float).reshape(len(t.data), -1)


def check_noise(path, diameter, failures):
    with fits.open(path) as hdus:
        vis2, t3, vis = table(hdus, "OI_VIS2"), table(hdus, "OI_T3"), table(hdus, "OI_VIS")
        for name, phases in (("T3PHI", column(t3, "T3PHI")), ("VISPHI", column(vis, "VISPHI"))):
            inside = np.isfinite(phases) & (phases > -180.0) & (phases <= 180.0)
            print(f"{name:8s} {phases.size} values from {np.nanmin(phases):.4f} to "
                  f"{np.nanmax(phases):.4f} deg")
            if not inside.all():
                failures.append(f"{(~inside).sum()} {name} values outside (-180, 180]")
        model = visibility(diameter, frequencies(hdus, vis2.data["UCOORD"], vis2.data["VCOORD"]))**2
        residual = (column(vis2, "VIS2DATA") - model) / column(vis2, "VIS2ERR")
        for name, where in (("near", model < 1e-3), ("far", model > 0.1)):
            spread = float(np.std(residual[where]))
            print(f"V2 {name:4s} the null: {where.sum()} points, normalised residuals' sigma "
                  f"{spread:.4f}, mean {np.mean(residual[where]):+.4f}")
            if where.sum() < 1000:
                failures.append(f"only {where.sum()} points {name} the null")
            if abs(spread - 1) > 0.05:
                failures.append(f"sigma {spread:.4f} {name} the null is not 1 +- 0.05")


def check_errors(path, diameter, failures):
    """Errors of a file without noise."""
    with fits.open(path) as hdus:
        vis2, t3, vis = table(hdus, "OI_VIS2"), table(hdus, "OI_T3"), table(hdus, "OI_VIS")
        for t, value, error, unit in ((vis2, "VIS2DATA", "VIS2ERR", ""),
                                      (vis, "VISAMP", "VISAMPERR", ""),
                                      (vis, "VISPHI", "VISPHIERR", "deg"),
                                      (t3, "T3AMP", "T3AMPERR", ""),
                                      (t3, "T3PHI", "T3PHIERR", "deg")):
            written = np.isfinite(column(t, value))
            e = column(t, error)
            good = np.isfinite(e) & (e > 0)
            if unit:
                good &= e <= 180.0
            # A differential phase whose interspectrum is all noise has no
            # error: null, beside its value.
            allowed = np.isnan(e) if error == "VISPHIERR" else np.zeros_like(written)
            bad = (written & ~good & ~allowed) | (~written & ~np.isnan(e))
            found = t.columns[error].unit or ""
            print(f"{os.path.basename(path)} {error:9s} {written.sum():6d} written, "
                  f"{(written & np.isnan(e)).sum()} without error, unit "
                  f"'{found}', {np.nanmin(e, initial=np.inf):.6g} to "
                  f"{np.nanmax(e, initial=-np.inf):.6g}")
            if bad.any():
                failures.append(f"{os.path.basename(path)}: {bad.sum()} {error} not finite "
                                "beside a written value, or written beside a null")
            if found != unit:
                failures.append(f"{os.path.basename(path)}: {error} in '{found}', not '{unit}'")
        sigma = column(vis2, "VIS2ERR")
        if np.ptp(sigma) != 0:
            failures.append(f"{os.path.basename(path)}: VIS2ERR is not one sigma")
        if diameter is None:
            return
        d = t3.data
        amplitudes = [np.abs(visibility(diameter, frequencies(hdus, u, v)))
                      for u, v in ((d["U1COORD"], d["V1COORD"]), (d["U2COORD"], d["V2COORD"]),
                                   (d["U1COORD"] + d["U2COORD"], d["V1COORD"] + d["V2COORD"]))]
        expected = np.minimum(180.0, np.degrees(sigma.flat[0] *
                                                np.sqrt(sum(1 / a**2 for a in amplitudes))))
        below = expected < 180.0
        print(f"T3PHIERR {below.sum()} of {expected.size} below the 180 deg cap")
        if not below.any():
            failures.append("no T3PHIERR below 180 deg to compare")
        if not np.allclose(column(t3, "T3PHIERR"), expected, rtol=1e-5, atol=0):
            worst = np.max(np.abs(column(t3, "T3PHIERR") / expected - 1))
            failures.append(f"T3PHIERR differs from the propagated error by up to {worst:.3g}")


def main():
    program, examples, shared_path = sys.argv[1], sys.argv[2], sys.argv[3]
    with open(shared_path) as f:
        shared = f.read()
    diameter = 3.6  # puts the first null amid the coverage's spatial frequencies
    failures = []
    with tempfile.TemporaryDirectory(prefix="mirvo-null-") as work:

        def simulate(name, instrument, diam):
            with open(os.path.join(work, name + ".toml"), "w") as f:
                f.write(observation(shared, examples, 2828, instrument, diam))
            subprocess.run([program, "simulate", os.path.join(work, name + ".toml"), "-o",
                            os.path.join(work, name + ".fits")], check=True,
                           stdout=subprocess.DEVNULL)
            return os.path.join(work, name + ".fits")

        noisy = simulate("null", "DEMO", diameter)
        check_noise(noisy, diameter, failures)

        model, results = os.path.join(work, "model.toml"), os.path.join(work, "fit.json")
        best = os.path.join(work, "best.fits")
        with open(model, "w") as f:
            f.write(source(diameter, free=True))
        subprocess.run([program, "fit", noisy, "-m", model, "--threads", "2", "--json", results,
                        "--simulate", best], check=True, stdout=subprocess.DEVNULL)
        with open(results) as f:
            fit = json.load(f)
        print(f"fit      reduced chi2 {fit['reduced_chi2']:.4f} over {fit['degrees_of_freedom']} "
              "degrees of freedom")
        if abs(fit["reduced_chi2"] - 1) > 0.1:
            failures.append(f"reduced chi2 {fit['reduced_chi2']:.4f} is not 1 +- 0.1")

        # A smaller disk, so that closure phase errors fall below the cap.
        check_errors(simulate("none", "NONE", 1.2), 1.2, failures)
        check_errors(best, None, failures)

    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
