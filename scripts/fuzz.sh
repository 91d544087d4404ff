#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer, UBSan not recovering) and runs every target
# for a bounded time, starting from the seed corpus in fuzz/corpus/<target>.
# Any crash, leak, timeout, out-of-memory or sanitizer report fails the run;
# the input that caused it is left in build/fuzz-ci/artifacts/.
#
#   scripts/fuzz.sh [SECONDS]   seconds per target (default 60, or $MIRVO_FUZZ_SECONDS)
#
# $MIRVO_FUZZ_JOBS targets run at a time (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-${MIRVO_FUZZ_SECONDS:-60}}
jobs=${MIRVO_FUZZ_JOBS:-$(nproc)}
build=build/fuzz-ci
targets=(adf conversion uvtable_text uvtable_binary observation model oifits_read adf_lines angles image fit_model)

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMIRVO_FUZZ=ON -DMIRVO_BUILD_TESTS=OFF -DMIRVO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzzers -j "$(nproc)"

mkdir -p "$build/artifacts" "$build/logs"
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

run() {
  local t=$1
  mkdir -p "$build/corpus/$t"
  # The first folder receives new inputs; the seeds stay as they are.
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
    -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-" \
    "$build/corpus/$t" "fuzz/corpus/$t" >"$build/logs/$t.log" 2>&1
}

declare -A pids
for t in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  run "$t" &
  pids[$t]=$!
done

failed=()
for t in "${targets[@]}"; do
  if wait "${pids[$t]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/logs/$t.log" | grep -o '[0-9]*$' || echo '?')
    echo "fuzz_$t: clean, $runs runs in ${seconds} s"
  else
    echo "fuzz_$t: FAILED (log $build/logs/$t.log)"
    grep -E 'ERROR|SUMMARY|runtime error|fuzz property broken' "$build/logs/$t.log" | head -5 || true
    failed+=("$t")
  fi
done
if ((${#failed[@]})); then
  echo "fuzzing found faults in: ${failed[*]}; inputs in $build/artifacts/" >&2
  exit 1
fi
