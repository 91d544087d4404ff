#!/usr/bin/env bash
# Installs the Debian packages that building and testing mirvo need, when
# they are missing. Uses sudo when not run as root.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  libcfitsio-dev zlib1g-dev libbz2-dev fitsverify
  libgtest-dev libgmock-dev libbenchmark-dev
  gfortran
  libcli11-dev libtomlplusplus-dev liberfa-dev
  clang libclang-rt-14-dev valgrind
  nlohmann-json3-dev libceres-dev libfftw3-dev
  python3 python3-dev python3-venv python3-pip pybind11-dev python3-pybind11
  python3-numpy python3-matplotlib python3-distributed python3-pytest
  python3-skbuild python3-astropy python3-scipy python3-emcee
  python3-aiohttp chromium chromium-driver python3-selenium
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
