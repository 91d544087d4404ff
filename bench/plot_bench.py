"""Wall time and peak memory of `mirvo plot` of a large file (goal: 10^6
squared visibilities drawn in at most 10 s and 1 GB).

    PYTHONPATH=build/release/python /usr/bin/python3 bench/plot_bench.py \
        --program build/release/tools/mirvo/mirvo [--points 1000000] [--rounds 3] \
        [--model] [--format png] [--keep FOLDER]

The file is the noisy binary of examples/binary4.toml (six baselines, OI_VIS,
OI_VIS2 and OI_T3) simulated into a temporary folder with as many hour
angles and channels as make about --points squared visibilities; each round
runs the program under /usr/bin/time and reads its elapsed time and maximum
resident set. --model also draws the file's own model and its residuals.
"""

import argparse
import math
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import tomllib

EXAMPLES = pathlib.Path(__file__).resolve().parents[1] / "examples"
BASELINES = 6  # four stations


def observation(points):
    """examples/binary4.toml with about `points` V² points: channels and
    hour angles in the ratio of a spectrally dispersed night."""
    with open(EXAMPLES / "binary4.toml", "rb") as f:
        setup = tomllib.load(f)
    setup["array"]["file"] = str(EXAMPLES / setup["array"]["file"])
    per_baseline = points / BASELINES
    channels = max(1, round(math.sqrt(per_baseline * 6)))
    rows = max(1, round(per_baseline / channels))
    setup["spectrum"].update(channels=channels, step=0.5 / channels)
    setup["observation"]["hour_angles"] = {"start": -2.0, "stop": 2.0,
                                           "step": 4.0 / max(1, rows - 1)}
    return setup


def run(program, arguments):
    done = subprocess.run(["/usr/bin/time", "-f", "%e %M", program, "plot", *arguments],
                          capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"plot_bench: {program} plot failed: {done.stderr.strip()}")
    elapsed, kilobytes = done.stderr.strip().splitlines()[-1].split()
    return float(elapsed), int(kilobytes) * 1024


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", default="build/release/tools/mirvo/mirvo")
    parser.add_argument("--points", type=float, default=1e6)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--model", action="store_true")
    parser.add_argument("--format", default="png", choices=("png", "svg", "pdf"))
    parser.add_argument("--keep", help="folder to keep the file and the picture in")
    options = parser.parse_args()

    import mirvo
    import numpy as np
    folder = options.keep or tempfile.mkdtemp(prefix="mirvo-plot-bench-")
    os.makedirs(folder, exist_ok=True)
    try:
        setup = observation(int(options.points))
        path = os.path.join(folder, "large.fits")
        mirvo.simulate(setup, path)
        data = mirvo.read(path)
        counts = {kind: sum(int(np.count_nonzero(~t.flag)) for t in getattr(data, kind))
                  for kind in ("vis2", "t3", "vis")}
        print(f"file {os.path.getsize(path) / 1e6:.0f} MB: {counts['vis2']} V², "
              f"{counts['t3']} closure phases, {counts['vis']} OI_VIS points")
        arguments = [path, "-o", os.path.join(folder, f"large.{options.format}")]
        if options.model:
            model = os.path.join(folder, "model.toml")
            shutil.copy(EXAMPLES / "binary4.toml", model)
            arguments += ["--model", model]
        times, peaks = [], []
        for _ in range(options.rounds):
            elapsed, peak = run(options.program, arguments)
            times.append(elapsed)
            peaks.append(peak)
            print(f"  {elapsed:6.2f} s  peak {peak / 1e9:.2f} GB")
        print(f"median {statistics.median(times):.2f} s, peak {max(peaks) / 1e9:.2f} GB "
              f"(goal 10 s, 1 GB)")
    finally:
        if not options.keep:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
