#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds mirvo and runs every test: once in
# a Release build, once with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
jobs=$(nproc)

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs"

# The Python package installed with pip into a fresh virtual environment,
# as the README tells a user to.
MIRVO_JOBS=$jobs bash scripts/python_install.sh

cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DMIRVO_SANITIZE=ON -DMIRVO_BUILD_BENCH=OFF
cmake --build build/sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/sanitize --output-on-failure -j "$jobs"

# Every fuzz target for a bounded time ($MIRVO_FUZZ_SECONDS each, 60 by
# default), failing on any crash, leak or sanitizer report.
bash scripts/fuzz.sh "${MIRVO_FUZZ_SECONDS:-60}"

# The whole test suite once more, under valgrind's memcheck, on the Release
# build above.
bash scripts/memcheck.sh build/release
