#!/bin/bash
# `mirvo fit` of a very large file: the example binary star on the
# four-station array over 761 hour angles and 8 000 channels, with noise
# (36.5 million V^2 points, 24.4 million closure phases, a 2.4 GB file), its
# V^2 fitted for the flux ratio, separation and position angle from a start
# near the truth on 8 threads. It prints the program's wall time, CPU time and
# peak resident set (/usr/bin/time -v), and the fit's chi2 and values; with
# --before PROGRAM, the same for another build on the same file, and the ratio.
# Goal: at most 30 s and 2 GB (2^31 bytes). --use v2,t3phi adds the closure
# phases (60.9 million points).
#
# The file goes in --work (default $TMPDIR or /tmp) and is deleted at the end.
# Not part of CI: it needs some 3 GB of free disk, several GB of memory for an
# older build, and minutes.
#
# Usage: bench/large_fit.sh [--build DIR] [--work DIR] [--threads N]
#                           [--hour-angles N] [--use LIST] [--before PROGRAM]
set -euo pipefail

build=build/release
work=${TMPDIR:-/tmp}
threads=8
hours=761
use=v2
before=
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --hour-angles) hours=$2; shift 2 ;;
    --use) use=$2; shift 2 ;;
    --before) before=$(realpath "$2"); shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--work DIR] [--threads N] [--hour-angles N]" \
            "[--use LIST] [--before PROGRAM]" >&2
       exit 2 ;;
  esac
done
examples=$(realpath "$(dirname "$0")/../examples")
mirvo=$(realpath "$build")/tools/mirvo/mirvo
[ -x "$mirvo" ] || { echo "$0: no program at $mirvo (build it first)" >&2; exit 2; }
dir=$(mktemp -d "$work/mirvo-large-fit-XXXXXX")
trap 'rm -rf "$dir"' EXIT
cd "$dir"

# Hour angles from -2 h to 2 h; 8 000 channels of 0.02 nm from 1.55 um.
step=$(awk -v n="$hours" 'BEGIN { printf "%.9f", 4.0 / (n - 1) }')
sed -e "s|file = \"array4.adf\"|file = \"$examples/array4.adf\"|" \
    -e "s|step = 1.0 }|step = $step }|" -e "s|^channels = 6|channels = 8000|" \
    -e "s|^step = 0.04 |step = 0.00002 |" "$examples/binary4.toml" > large.toml
# Its rows overlap in time, which simulate warns about: only a failure is shown.
/usr/bin/time -f '%e' -o simulate_time.txt "$mirvo" simulate large.toml -o large.fits \
    > /dev/null 2> simulate.txt || { cat simulate.txt >&2; exit 1; }
printf 'file       %.2f GB, simulated in %s s\n' \
    "$(awk -v s="$(stat -c %s large.fits)" 'BEGIN { print s / 1e9 }')" "$(cat simulate_time.txt)"

# The truth: ratio 0.4, separation 6.5 mas, position angle 70 degrees.
cat > fit.toml <<'TOML'
[[source]]
kind = "binary"
flux = 1.0
ratio = { value = 0.42, free = true, min = 0.0, max = 1.0 }
separation = { value = 6.4, free = true, min = 1.0, max = 20.0 }
pa = { value = 71.0, free = true }
TOML
cat large.fits > /dev/null # each run starts from the page cache

# One fit: "<wall s> <cpu s> <peak KiB>" into $2.times, its report into $2.txt.
fit() { # <program> <name>
  /usr/bin/time -v -o "$2.time" "$1" fit large.fits -m fit.toml --use "$use" \
      --threads "$threads" > "$2.txt" 2> "$2.err" || true
  if ! grep -q '^chi2' "$2.txt"; then
    echo "$2: the fit failed:" >&2
    cat "$2.err" >&2
    exit 1
  fi
  awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); w = 0;
                                         for (i = 1; i <= n; ++i) w = w * 60 + t[i] }
              /User time/ { c += $2 } /System time/ { c += $2 }
              /Maximum resident set size/ { k = $2 }
              END { print w, c, k }' "$2.time" > "$2.times"
  read -r wall cpu kib < "$2.times"
  printf '%-10s %.1f s (cpu %.1f s), peak %.0f MB (%.2f GiB)\n' "$2" "$wall" "$cpu" \
      "$(awk -v k="$kib" 'BEGIN { print k * 1024 / 1e6 }')" \
      "$(awk -v k="$kib" 'BEGIN { print k / 1048576 }')"
  grep -E '^(points|solver|chi2)|^source\[' "$2.txt" | sed 's/^/           /'
}

fit "$mirvo" fit
if [ -n "$before" ]; then
  fit "$before" before
  read -r wall _ kib < fit.times
  read -r wall0 _ kib0 < before.times
  awk -v a="$wall" -v b="$wall0" -v k="$kib" -v k0="$kib0" \
      'BEGIN { printf "ratio      time %.3f, peak %.3f (this build / before)\n", a / b, k / k0 }'
fi
