"""mirvo from Python: simulate an observation, read it back, look at it,
fit the model back.

    python3 examples/python/overview.py [OUT_FOLDER]

Writes binary4.fits and binary4.png into OUT_FOLDER (default: the current
folder).
"""

import pathlib
import sys

import numpy as np

import mirvo
import mirvo.plot

EXAMPLES = pathlib.Path(__file__).resolve().parent.parent
out = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
out.mkdir(parents=True, exist_ok=True)

# 1. Simulate the bundled binary star on four stations, with noise.
report = mirvo.simulate(EXAMPLES / "binary4.toml", out / "binary4.fits")
print(f"simulated {report['rows']} rows, {report['closures']} closures "
      f"-> {report['output']}")

# 2. Read it back: numpy arrays, wavelengths and station names joined.
data = mirvo.read(out / "binary4.fits")
vis2 = data.vis2[0]
print(f"{data.targets[0].name}: V2 from {np.nanmin(vis2.vis2data):.3f} "
      f"to {np.nanmax(vis2.vis2data):.3f} on {vis2.rows} baselines "
      f"x {len(vis2.eff_wave)} channels")

# 3. The model's visibilities where the data were taken.
model = mirvo.Model.from_toml(EXAMPLES / "binary4.toml")
predicted = np.abs(model.visibility(vis2.ucoord[:, None], vis2.vcoord[:, None],
                                    vis2.eff_wave[None, :])) ** 2
chi2 = np.nanmean(((vis2.vis2data - predicted) / vis2.vis2err) ** 2)
print(f"the true model gives chi2/N = {chi2:.2f} on V2")

# 4. The picture a person looks at first, model over data.
mirvo.plot.overview(data, model).savefig(out / "binary4.png", dpi=110)
print(f"drawn -> {out / 'binary4.png'}")

# 5. Fit the binary back from a guess, as `mirvo fit` would.
guess = mirvo.Model([{"kind": "binary", "ratio": 0.3, "separation": 6.0, "pa": 60.0}])
result = mirvo.fit(data, guess, free=["source[1].ratio", "source[1].separation",
                                      "source[1].pa"])
for name, value, error in zip(result.names, result.values, result.errors):
    print(f"{name:22s} {value:8.3f} +- {error:.3f}")
print(f"chi2/dof = {result.reduced_chi2:.2f}, converged: {result.converged}")
