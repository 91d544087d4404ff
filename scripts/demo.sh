#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds mirvo, simulates the bundled
# binary-star observation and summarises the OIFITS file it wrote.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$(nproc)" --target mirvo_cli

mirvo=build/release/tools/mirvo/mirvo
mkdir -p build/demo
"$mirvo" simulate examples/binary4.toml -o build/demo/binary4.fits
echo
"$mirvo" info build/demo/binary4.fits
