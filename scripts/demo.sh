#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds mirvo, installs the library and the
# mirvo program (into /usr/local, or into $MIRVO_PREFIX when set), then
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
if [[ $(command -v mirvo || true) == "$mirvo" ]]; then
  echo "mirvo is installed as $mirvo; try: mirvo new obs.toml"
else
  echo "mirvo is installed as $mirvo, which is not on your PATH; add it with"
  echo "    export PATH=\"$prefix/bin:\$PATH\""
fi
