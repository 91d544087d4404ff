"""Memory of mirvo.read from Python: the peak resident set of a process that
reads a simulated file of about 1.3 GB, against the bytes of the arrays it
returns (goal: at most 1.2 times, each value held once).

    PYTHONPATH=build/release/python /usr/bin/python3 bench/python_read_bench.py [FOLDER]
"""

import os
import pathlib
import subprocess
import sys
import tempfile

EXAMPLES = pathlib.Path(__file__).resolve().parents[1] / "examples"

READ = """
import resource, sys
import numpy as np
import mirvo
data = mirvo.read(sys.argv[1])
arrays = sum(v.nbytes for t in data.vis + data.vis2 + data.t3 for v in vars(t).values()
             if isinstance(v, np.ndarray))
print(arrays, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024)
"""


def main():
    import mirvo
    folder = sys.argv[1] if len(sys.argv) > 1 else tempfile.mkdtemp(prefix="mirvo-read-bench-")
    path = os.path.join(folder, "large.fits")
    observation = {
        "array": {"file": str(EXAMPLES / "array4.adf"), "name": "DEMO4",
                  "center": [1899652.403, -5121687.306, -3286149.742]},
        "target": {"name": "HD 000001", "ra": "13:25:11.58", "dec": "-35:12:30.0"},
        "observation": {"night": "2025-04-10",
                        "hour_angles": {"start": -2.0, "stop": 2.0, "step": 0.01}},
        "spectrum": {"ref_wavelength": 1.55, "step": 0.00002, "channels": 8000},
        "instrument": {"name": "NONE"},
        "source": [{"kind": "binary", "ratio": 0.3, "separation": 4.0, "pa": 40.0}],
    }
    mirvo.simulate(observation, path)
    try:
        done = subprocess.run([sys.executable, "-c", READ, path], capture_output=True,
                              text=True, check=True)
        arrays, peak = map(int, done.stdout.split())
        print(f"file {os.path.getsize(path) / 1e9:.2f} GB, arrays {arrays / 1e9:.2f} GB, "
              f"peak resident {peak / 1e9:.2f} GB ({peak / arrays:.2f} x the arrays)")
    finally:
        os.unlink(path)


if __name__ == "__main__":
    main()
