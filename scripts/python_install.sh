#!/usr/bin/env bash
# Installs the Python package as a user would, with pip and scikit-build
# from Debian and no package index, into a fresh virtual environment that
# sees Debian's numpy and matplotlib, then uses it from outside the source
# tree: a model, a simulation, the example script.
#
#   scripts/python_install.sh
#
# The sources are copied first, so the build never touches the tree; the
# copy must come out of the installation as it went in.
set -euo pipefail
cd "$(dirname "$0")/.."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/src"
tar --exclude=./build --exclude=./.git --exclude=./python/_skbuild -cf - . | tar -C "$work/src" -xf -

/usr/bin/python3 -m venv --system-site-packages "$work/venv"
CMAKE_BUILD_PARALLEL_LEVEL=${MIRVO_JOBS:-$(nproc)} \
  "$work/venv/bin/pip" install --quiet --no-build-isolation --no-index "$work/src/python"
left=$(cd "$work/src/python" && find . -maxdepth 1 \( -name _skbuild -o -name '*.egg-info' \
  -o -name build -o -name dist \) -print)
[[ -z $left ]] || { echo "python install: pip left $left in python/" >&2; exit 1; }

cd "$work"
"$work/venv/bin/python" - "$work" <<'PY'
import pathlib
import sys

import mirvo

work = pathlib.Path(sys.argv[1])
installed = pathlib.Path(mirvo.__file__).resolve()
assert installed.is_relative_to(work / "venv"), f"imported {installed}, not the installed package"
disk = mirvo.Model([{"kind": "disk", "diameter": 1.2}])
assert abs(disk.visibility(50.0, 0.0, 2.2e-6) - 0.978586) < 1e-5
report = mirvo.simulate(work / "src/examples/binary4.toml", work / "binary4.fits")
assert report["rows"] == 30, report
assert mirvo.read(work / "binary4.fits").vis2[0].rows == 30
print(f"python install: mirvo {installed.parent} works")
PY
MPLBACKEND=Agg "$work/venv/bin/python" "$work/src/examples/python/overview.py" "$work/example"
echo "python install: the example ran with the installed package"
