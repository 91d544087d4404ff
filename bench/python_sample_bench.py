"""Steps per second of the posterior sampler (emcee's ensemble of 16
walkers, vectorised) with mirvo.sample's compiled log-likelihood against
the same log-likelihood written in numpy, on the bundled binary (ratio,
separation and position angle free) as it is, 180 V^2 and 90 closure
phases, and in 24 channels, 720 V^2 and 360 closure phases.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/python_sample_bench.py

The two chi2 agree at the best fit before they are timed.
"""

import pathlib
import tempfile
import time

import emcee
import numpy as np

import mirvo
from mirvo import _mirvo

ROOT = pathlib.Path(__file__).resolve().parent.parent
FREE = ["source[1].ratio", "source[1].separation", "source[1].pa"]
WALKERS, STEPS = 16, 400


def numpy_chi2(data):
    """chi2 of a binary (a unit point and a companion of flux ratio r at
    separation s, position angle p east of north) on the file's V^2 and
    closure phases, for theta of shape (n, 3)."""
    mas = np.pi / (180 * 3600 * 1000)
    vis2 = data.vis2[0]
    t3 = data.t3[0]
    u = vis2.ucoord[:, None] / vis2.eff_wave * mas
    v = vis2.vcoord[:, None] / vis2.eff_wave * mas
    u1, v1 = t3.u1coord[:, None] / t3.eff_wave * mas, t3.v1coord[:, None] / t3.eff_wave * mas
    u2, v2 = t3.u2coord[:, None] / t3.eff_wave * mas, t3.v2coord[:, None] / t3.eff_wave * mas

    def visibility(r, x, y, uu, vv):
        phasor = np.exp(-2j * np.pi * (uu[None] * x + vv[None] * y))
        return (1 + r * phasor) / (1 + r)

    def chi2(theta):
        r, s, p = (theta[:, i, None, None] for i in range(3))
        x, y = s * np.sin(np.radians(p)), s * np.cos(np.radians(p))
        model_v2 = np.abs(visibility(r, x, y, u, v)) ** 2
        triple = (visibility(r, x, y, u1, v1) * visibility(r, x, y, u2, v2)
                  * visibility(r, x, y, -u1 - u2, -v1 - v2))
        phase = np.degrees(np.angle(triple)) - t3.t3phi
        phase -= 360 * np.ceil((phase - 180) / 360)
        total = (((model_v2 - vis2.vis2data) / vis2.vis2err) ** 2).sum(axis=(1, 2))
        total += ((phase / t3.t3phierr) ** 2).sum(axis=(1, 2))
        inside = (theta[:, 0] >= 0) & (theta[:, 1] >= 0)
        return np.where(inside, total, np.inf)

    return chi2


def steps_per_second(chi2, best, seed=1):
    rng = np.random.default_rng(seed)
    start = best + 1e-4 * rng.standard_normal((WALKERS, best.size))
    sampler = emcee.EnsembleSampler(WALKERS, best.size, lambda t: -0.5 * chi2(np.atleast_2d(t)),
                                    vectorize=True)
    begin = time.perf_counter()
    sampler.run_mcmc(start, STEPS, progress=False)
    return STEPS / (time.perf_counter() - begin)


def observation(folder, channels, step):
    text = (ROOT / "examples" / "binary4.toml").read_text()
    text = text.replace('"array4.adf"', f'"{ROOT / "examples" / "array4.adf"}"')
    text = text.replace("step = 0.04 ", f"step = {step} ")
    text = text.replace("channels = 6", f"channels = {channels}")
    path = pathlib.Path(folder) / f"binary{channels}.toml"
    path.write_text(text)
    return path


def main():
    start = mirvo.Model([{"kind": "binary", "ratio": 0.3, "separation": 6.0, "pa": 60.0}])
    text = mirvo.fitting._model_text(start, set(FREE), {}, {})
    with tempfile.TemporaryDirectory() as folder:
        for channels, step in ((6, 0.04), (24, 0.01)):
            path = pathlib.Path(folder) / f"binary{channels}.fits"
            mirvo.simulate(observation(folder, channels, step), path)
            fitted = mirvo.fit(path, start, free=FREE)
            compiled = _mirvo.Likelihood(str(path), text, "model", [], "", -1, 0.0, np.inf, 0)
            data = mirvo.read(path)
            written = numpy_chi2(data)
            best = np.asarray(fitted.values, dtype=float)
            a, b = compiled.chi2(best[None])[0], written(best[None])[0]
            assert np.isclose(a, b, rtol=1e-6), (a, b)
            print(f"{data.vis2[0].vis2data.size} V2, {data.t3[0].t3phi.size} closure phases:")
            for name, chi2 in (("compiled", compiled.chi2), ("numpy", written)):
                print(f"  {name:9s} {steps_per_second(chi2, best):8.0f} steps/s "
                      f"({WALKERS} walkers, {STEPS} steps)")


if __name__ == "__main__":
    main()
