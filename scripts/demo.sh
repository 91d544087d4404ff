#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds mirvo, installs the library, the
# mirvo program and the Python package for the interpreter it was built for
# (into /usr/local, or into $MIRVO_PREFIX when set), then
# simulates the bundled binary-star observation and summarises the OIFITS
# file it wrote, with the installed program.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$(nproc)"

prefix=${MIRVO_PREFIX:-/usr/local}
sudo=""
[[ $(id -u) -eq 0 || -w $prefix ]] || sudo="sudo"
$sudo cmake --install build/release --prefix "$prefix"
# Hosts that link -lmirvo find the new library at run time.
[[ $prefix != /usr/local ]] || $sudo ldconfig

mirvo=$prefix/bin/mirvo
mkdir -p build/demo
"$mirvo" simulate examples/binary4.toml -o build/demo/binary4.fits
echo
"$mirvo" info build/demo/binary4.fits
echo
python=$(sed -n 's/^_*Python3_EXECUTABLE:[A-Z]*=//p' build/release/CMakeCache.txt | head -n 1)
package=$prefix/lib/mirvo/python
# What a new shell needs: the program on the PATH, the package importable
# from any folder (a mirvo.pth in the prefix's site-packages, when it has one).
setup=()
[[ $(command -v mirvo || true) == "$mirvo" ]] || setup+=("PATH=\"$prefix/bin:\$PATH\"")
if [[ -n $python ]] &&
  ! (cd / && env -u PYTHONPATH "$python" -c \
    "import mirvo, sys; sys.exit(not mirvo.__file__.startswith(sys.argv[1]))" "$package" \
    2>/dev/null); then
  setup+=("PYTHONPATH=\"$package\${PYTHONPATH:+:\$PYTHONPATH}\"")
fi
echo "mirvo is installed as $mirvo${python:+, its Python package for $python in $package}"
if ((${#setup[@]})); then
  echo "For a new shell, add this line to ~/.bashrc:"
  echo "    export ${setup[*]}"
else
  echo "try: mirvo new obs.toml"
fi
