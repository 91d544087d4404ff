#!/usr/bin/env bash
# Runs the whole test suite once under valgrind's memcheck: no invalid
# access, no use of uninitialised values, no definite or indirect leak.
#
#   scripts/memcheck.sh [BUILD_DIR]
#
# Without BUILD_DIR a RelWithDebInfo build without benchmarks is made in
# build/memcheck; given one (the CI passes its Release build), its tests
# are run as they were built.
#
# Left out, because they cannot run under valgrind, test nothing of ours
# there, or repeat what another test checks at many times its cost
# there:
#   abi_symbols        a CMake script reading the symbol table with nm;
#                      no library code runs
#   fitsio_not_shared  a CMake script reading the dynamic sections with
#                      readelf; no library code runs
#   install_consumers  installs the library and configures and builds two
#                      consumer projects with CMake; no library code runs
#                      but the consumers' one-line smoke calls, and CMake
#                      and the compilers under valgrind take many minutes
#   configure_without_* configure the source tree with one package hidden
#                      and read CMake's message; no library code runs
#   DiffVisAllocation.* (diffvis_alloc_test) replaces the process's C
#                      allocator to make chosen allocations fail, and
#                      valgrind replaces that allocator with its own; the
#                      rest of that file runs in diffvis_test
#   python_.*          tests run by the Python interpreter (the package's
#                      pytest files and example, the SciPy check of the fit):
#                      valgrind would check the interpreter, numpy, SciPy and
#                      matplotlib for minutes per file; the compiled module's
#                      calls are the library's and the program's, which the
#                      other tests check under valgrind
# One part of one test skips itself under valgrind when run as root, with a
# message: the program started as the user nobody, which valgrind follows
# and whose log file, owned by root, nobody cannot open.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
if (($# > 0)); then
  build=$1
else
  build=build/memcheck
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRVO_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build" -j "$jobs"
fi

# Children are followed (the program the command-line tests run, the
# children that tests fork), but not the build tools and checkers some
# tests start.
options=(
  --tool=memcheck --leak-check=full --show-leak-kinds=definite,indirect
  --errors-for-leak-kinds=definite,indirect --error-exitcode=97 --num-callers=30
  --trace-children=yes
  "--trace-children-skip=*/cmake,*/ctest,*/fitsverify,*/sh,*/bash,*/rm,*/cc,*/c++,*/gcc,*/g++,*/gfortran,*/make,*/gmake"
)
# SlicedConversion.PeakMemory* measures the peak resident size of a child
# converting a 200 000-row table: under valgrind it would take many minutes
# and measure valgrind's own memory. Search.ThreeSigmaLimits* runs some
# hundred searches (a bisection of injected companions over five nights):
# the search's code is checked here by Search.FindsAFaintCompanion*.
excluded='^(abi_symbols|fitsio_not_shared|install_consumers|configure_without_.*|DiffVisAllocation\..*|python_.*|SlicedConversion\.PeakMemory.*|Search\.ThreeSigmaLimits.*)$'
# The project declares no CTest dashboard, so the memory checker is given
# on the command line. A test fails when valgrind exits with the code above.
ctest --test-dir "$build" -T memcheck -j "$jobs" -E "$excluded" --output-on-failure \
  --timeout 900 \
  --overwrite MemoryCheckCommand="$(command -v valgrind)" \
  --overwrite MemoryCheckCommandOptions="${options[*]}" \
  --overwrite MemoryCheckSuppressionFile="$PWD/scripts/memcheck.supp" | tee "$build/memcheck.log"
# Defects that did not end in a non-zero exit (in a child whose status the
# test does not check, say) still show in ctest's summary.
if sed -n '/Memory checking results:/,$p' "$build/memcheck.log" | grep -qE '^[A-Za-z ]+ - [0-9]+'; then
  echo "memcheck: defects found, see $build/Testing/Temporary/MemoryChecker.*.log" >&2
  exit 1
fi
