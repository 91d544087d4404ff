"""Speed of mirvo.Model.visibility and derivatives from Python: 10^6 points
of a limb-darkened disk (goal: well under a second each).

    PYTHONPATH=build/release/python /usr/bin/python3 bench/python_model_bench.py
"""

import time

import numpy as np

import mirvo

POINTS = 1_000_000


def best_of(repeats, function):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    rng = np.random.default_rng(1)
    u = rng.uniform(-130, 130, POINTS)
    v = rng.uniform(-130, 130, POINTS)
    wavelength = rng.uniform(1.5e-6, 2.4e-6, POINTS)
    star = mirvo.Model([{"kind": "limb_darkened_disk", "diameter": 2.0, "linear": 0.3,
                         "quadratic": 0.1}])
    for name, function in [("visibility", lambda: star.visibility(u, v, wavelength)),
                           ("derivatives", lambda: star.derivatives(u, v, wavelength))]:
        print(f"{name:12s} {POINTS} limb-darkened-disk points: {best_of(3, function):.3f} s")


if __name__ == "__main__":
    main()
