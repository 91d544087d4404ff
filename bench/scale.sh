#!/bin/bash
# Whole runs of the mirvo program against a raw write of the same number of
# bytes, measured side by side in one run:
#   convert      a raw float32 table of 6 stations, 2 000 time groups and 256
#                channels (30 000 rows, a 557 MB file), without noise and
#                with the noise model drawing every value (randomizeoutput);
#   simulate     with --large only: 20 stations, 4 001 time groups and 128
#                channels (760 190 rows, a 7.9 GB file), wall time and peak
#                resident size. It needs some 8 GB of free disk (the file is
#                written once at a time) and takes a minute or more: it is
#                not part of CI.
# Each figure is the best of --repeat runs (default 3; the large one runs
# once); the conversions' ratios to the raw write of their own round follow,
# median and range. Outputs are deleted as soon as they are measured. With --compare
# DIR the program of another build tree (an earlier commit's, say) is run
# too, turn about with this one's, and its figures follow.
#
# Usage: bench/scale.sh [--build DIR] [--compare DIR] [--work DIR] [--repeat N] [--large]
set -euo pipefail

build=build/release
compare=""
work=${TMPDIR:-/tmp}
repeat=3
large=0
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --compare) compare=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    --large) large=1; shift ;;
    *) echo "usage: $0 [--build DIR] [--compare DIR] [--work DIR] [--repeat N] [--large]" >&2
       exit 2 ;;
  esac
done
mirvo=$(realpath "$build/tools/mirvo/mirvo")
[ -x "$mirvo" ] || { echo "$0: no program at $mirvo (build it first)" >&2; exit 2; }
programs=("$mirvo")
labels=("")
if [ -n "$compare" ]; then
  other=$(realpath "$compare/tools/mirvo/mirvo")
  [ -x "$other" ] || { echo "$0: no program at $other" >&2; exit 2; }
  programs+=("$other")
  labels+=(" ($compare)")
fi
dir=$(mktemp -d "$work/mirvo-scale-XXXXXX")
trap 'rm -rf "$dir"' EXIT
cd "$dir"

# Prints "<seconds> <peak KiB>" of one run of the command, which must succeed.
# Each run starts with the disk idle: the writes of the runs before it are
# flushed first, outside the measure. The wall time is taken to the
# microsecond around the run (time's own is in hundredths, an eighth of the
# raw write below).
measure() {
  sync
  local start=$EPOCHREALTIME
  /usr/bin/time -f "%M" -o time.txt "$@" >/dev/null 2>run.err || {
    cat run.err >&2
    exit 1
  }
  local end=$EPOCHREALTIME
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }') $(cat time.txt)"
}

# Best wall time (and its peak) of $repeat runs writing $out.
best() {
  local out=$1; shift
  local best_s="" best_kib=""
  for _ in $(seq "$repeat"); do
    rm -f "$out"
    read -r s kib < <(measure "$@")
    if [ -z "$best_s" ] || awk -v a="$s" -v b="$best_s" 'BEGIN { exit !(a < b) }'; then
      best_s=$s; best_kib=$kib
    fi
  done
  echo "$best_s $best_kib"
}

# A raw write of $1 bytes to a new file, best of $repeat.
raw_write() {
  best raw.bin dd if=/dev/zero of=raw.bin bs=4M count="$1" iflag=count_bytes status=none
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# "median M (LOW-HIGH)" of the numbers given.
spread() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "median %.2f (%.2f-%.2f)", m, v[1], v[NR] }'
}

# ---------------------------------------------------------------- convert

/usr/bin/python3 - <<'EOF'
import numpy as np
stations, groups, channels = 6, 2000, 256
pairs = [(a, b) for a in range(1, stations + 1) for b in range(a + 1, stations + 1)]
table = np.zeros((len(pairs) * groups, 7 + 3 * channels), dtype='<f4')
phase = 0.001 * np.arange(channels)
r = 0
for g in range(groups):
    for a, b in pairs:
        u, v = 10.0 * (b - a), 3.0 * a - 2.0 * b
        table[r, :7] = [u, v, 0, 55000, 10.0 * g, a, b]
        table[r, 7::3] = 0.7 * np.cos(0.01 * (u + v) + phase)
        table[r, 8::3] = 0.7 * np.sin(0.01 * (u + v) + phase)
        table[r, 9::3] = 0.01
        r += 1
table.tofile('table.f32')
with open('array6.adf', 'w') as f:
    for s in range(stations):
        f.write('S%-3d %12.4f %12.4f %12.4f\n' % (s + 1, 40.0 * s, -25.0 * s * s, 3.0 * s))
EOF
cat > plain.toml <<'EOF'
[array]
file = "array6.adf"
name = "BENCH6"
center = [1899652.403, -5121687.306, -3286149.742]
[target]
name = "HD 1"
ra = 150.0
dec = -30.0
[spectrum]
ref_wavelength = 2.0
step = 0.001
[instrument]
name = "NONE"
EOF
sed -e 's/name = "NONE"/name = "BENCH"\nseed = 1/' plain.toml > noisy.toml
printf '[noise]\nrandomizeoutput = true\n' >> noisy.toml

# Round after round, each program's two conversions and the raw write in
# turn, so that a slower spell of the machine falls on all of them. Besides
# the best of each, every round's ratio to that round's raw write is kept:
# their median and range follow the best figures.
declare -a plain_s plain_kib noisy_s noisy_kib plain_ratios noisy_ratios
declare -a round_s
raw_s=""
# keep NAME INDEX SECONDS KIB: the best so far of NAME_s[INDEX].
keep() {
  local -n best_s_=$1_s best_kib_=$1_kib
  if [ -z "${best_s_[$2]:-}" ] || awk -v a="$3" -v b="${best_s_[$2]}" 'BEGIN { exit !(a < b) }'
  then
    best_s_[$2]=$3; best_kib_[$2]=$4
  fi
}
for _ in $(seq "$repeat"); do
  for p in "${!programs[@]}"; do
    conversion=("${programs[$p]}" convert table.f32 --row-length 775 -o out.fits --quiet -c)
    slot=$((p * 2))
    for kind in plain noisy; do
      rm -f out.fits
      read -r s kib < <(measure "${conversion[@]}" $kind.toml)
      keep $kind "$p" "$s" "$kib"
      round_s[slot]=$s
      slot=$((slot + 1))
    done
  done
  bytes=$(stat -c %s out.fits)
  rm -f out.fits raw.bin
  read -r s _ < <(measure dd if=/dev/zero of=raw.bin bs=4M count="$bytes" iflag=count_bytes \
    status=none)
  # Every run finds the pages of the file removed before it free: the
  # first conversion of the next round too.
  rm -f raw.bin
  if [ -z "$raw_s" ] || awk -v a="$s" -v b="$raw_s" 'BEGIN { exit !(a < b) }'; then raw_s=$s; fi
  for p in "${!programs[@]}"; do
    plain_ratios[p]+=" $(ratio "${round_s[p * 2]}" "$s")"
    noisy_ratios[p]+=" $(ratio "${round_s[p * 2 + 1]}" "$s")"
  done
done
rm -f raw.bin
table_mb=$(awk -v b="$(stat -c %s table.f32)" 'BEGIN { printf "%.0f", b / 1e6 }')
echo "convert 6 stations x 2000 groups x 256 channels: $((bytes / 1000000)) MB written," \
  "table $table_mb MB"
echo "  raw write of the same bytes   ${raw_s} s"
for p in "${!programs[@]}"; do
  echo "  convert, no noise             ${plain_s[p]} s  ($(ratio "${plain_s[p]}" "$raw_s") x raw)," \
    "peak $((plain_kib[p] / 1024)) MiB${labels[p]}"
  echo "  convert, randomized noise     ${noisy_s[p]} s  ($(ratio "${noisy_s[p]}" "$raw_s") x raw)," \
    "peak $((noisy_kib[p] / 1024)) MiB${labels[p]}"
done
echo "  each round against its own raw write:"
for p in "${!programs[@]}"; do
  # shellcheck disable=SC2086
  echo "    no noise $(spread ${plain_ratios[p]}), randomized noise" \
    "$(spread ${noisy_ratios[p]})${labels[p]}"
done

# ---------------------------------------------------------------- simulate

[ "$large" = 1 ] || exit 0
/usr/bin/python3 - <<'EOF'
with open('array20.adf', 'w') as f:
    for s in range(20):
        f.write('T%-3d %12.4f %12.4f %12.4f\n' % (s + 1, 17.0 * s, -9.0 * s * (s % 5), 2.0 * s))
EOF
cat > large.toml <<'EOF'
[array]
file = "array20.adf"
name = "BENCH20"
center = [1899652.403, -5121687.306, -3286149.742]
[target]
name = "HD 2"
ra = 150.0
dec = -30.0
[observation]
night = 2025-04-10
hour_angles = { start = -4.0, stop = 4.0, step = 0.002 }
[spectrum]
ref_wavelength = 2.0
step = 0.002
channels = 128
[instrument]
name = "NONE"
integration_time = 5.0
[[source]]
kind = "disk"
flux = 1.0
diameter = 1.0
EOF
repeat=1
declare -a large_s large_kib
for p in "${!programs[@]}"; do
  read -r large_s[p] large_kib[p] < <(best large.fits "${programs[$p]}" simulate large.toml \
    -o large.fits --quiet)
  bytes=$(stat -c %s large.fits)
  rm -f large.fits
done
read -r raw_s _ < <(raw_write "$bytes")
rm -f raw.bin
echo "simulate 20 stations x 4001 groups x 128 channels: $((bytes / 1000000)) MB written"
echo "  raw write of the same bytes   ${raw_s} s"
for p in "${!programs[@]}"; do
  echo "  simulate                      ${large_s[p]} s  ($(ratio "${large_s[p]}" "$raw_s") x raw)," \
    "peak $((large_kib[p] / 1024)) MiB${labels[p]}"
done
