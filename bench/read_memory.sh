#!/bin/bash
# Memory of reading large OIFITS files, peak resident set from /usr/bin/time:
#   info   `mirvo info` of a simulated file of about --gigabytes GB (default
#          1.6; 4 stations, 501 hour angles, 8 000 channels, with noise), its
#          wall time and peak; with --before PROGRAM, the same for another
#          build of the program and whether the two texts are byte for byte
#          the same (goal: at most 300 MB, at disk speed, the same text);
#   read   mirvo.read of that file from Python, against the bytes of the
#          arrays it returns (goal: at most 1.2 times);
#   fit    `mirvo fit` of an 88 MB file of 20 000 channels (1.98 million
#          points), against the bytes of the points it selects (goal: at most
#          3 times), and with --before, the other build's fit.
# The files go in --work (default $TMPDIR or /tmp) and are deleted at the end.
# Not part of CI: it needs some 2 GB of free disk per GB asked and minutes.
#
# Usage: bench/read_memory.sh [--build DIR] [--work DIR] [--gigabytes G] [--before PROGRAM]
set -euo pipefail

build=build/release
work=${TMPDIR:-/tmp}
gigabytes=1.6
before=
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --gigabytes) gigabytes=$2; shift 2 ;;
    --before) before=$(realpath "$2"); shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--work DIR] [--gigabytes G] [--before PROGRAM]" >&2
       exit 2 ;;
  esac
done
examples=$(realpath "$(dirname "$0")/../examples")
build=$(realpath "$build")
mirvo=$build/tools/mirvo/mirvo
[ -x "$mirvo" ] || { echo "$0: no program at $mirvo (build it first)" >&2; exit 2; }
dir=$(mktemp -d "$work/mirvo-read-memory-XXXXXX")
trap 'rm -rf "$dir"' EXIT
cd "$dir"

# The example binary star over more hour angles and channels: a file of
# about 3.2 MB per hour angle at 8 000 channels.
observation() { # <hour-angle step> <channels> <channel step, um>
  sed -e "s|file = \"array4.adf\"|file = \"$examples/array4.adf\"|" \
      -e "s|step = 1.0 }|step = $1 }|" -e "s|^channels = 6|channels = $2|" \
      -e "s|^step = 0.04 |step = $3 |" "$examples/binary4.toml"
}

# Prints the wall time and peak resident set (MB of 10^6 bytes) of a command, which must succeed; its
# standard output goes to the file $out.
out=/dev/null
measure() {
  /usr/bin/time -f '%e %M' -o time.txt "$@" > "$out"
  awk '{ printf "%.2f s, peak %.0f MB", $1, $2 * 1024 / 1e6 }' time.txt
}

step=$(awk -v g="$gigabytes" 'BEGIN { printf "%.6f", 4.0 / (g / 0.0032) }')
observation "$step" 8000 0.00002 > large.toml
# Its rows overlap in time, which simulate warns about: only a failure is shown.
"$mirvo" simulate large.toml -o large.fits > /dev/null 2> simulate.txt || { cat simulate.txt >&2; exit 1; }
size=$(stat -c %s large.fits)
printf 'file          %.2f GB\n' "$(awk -v s="$size" 'BEGIN { print s / 1e9 }')"
cat large.fits > /dev/null # each run below starts from the page cache
out=after.txt
echo "info          $(measure "$mirvo" info large.fits)"
if [ -n "$before" ]; then
  out=before.txt
  echo "info before   $(measure "$before" info large.fits)"
  cmp -s before.txt after.txt && echo "info text     the same" || echo "info text     DIFFERENT"
fi

if [ -d "$build/python/mirvo" ]; then
  PYTHONPATH=$build/python /usr/bin/python3 - large.fits <<'PY'
import resource, sys
import numpy as np
import mirvo
data = mirvo.read(sys.argv[1])
arrays = sum(v.nbytes for t in data.vis + data.vis2 + data.t3 for v in vars(t).values()
             if isinstance(v, np.ndarray))
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
print(f"mirvo.read    arrays {arrays / 1e6:.0f} MB, peak {peak / 1e6:.0f} MB "
      f"({peak / arrays:.2f} x the arrays)")
PY
fi
rm -f large.fits

observation 0.4 20000 0.00001 > wide.toml
"$mirvo" simulate wide.toml -o wide.fits > /dev/null
cat > wide_fit.toml <<'TOML'
[[source]]
kind = "binary"
flux = 1.0
ratio = { value = 0.5, free = true, max = 1.0 }
separation = { value = 6.0, free = true, min = 1.0, max = 20.0 }
pa = 70.0
TOML
out=fit.txt
figures=$(measure "$mirvo" fit wide.fits -m wide_fit.toml --threads 4)
# Bytes of the selected points: 5 doubles a baseline point, 7 a closure.
selected=$(awk '/^points/ { for (i = 2; i < NF; i += 2) {
                  n = $(i + 1); sub(",", "", n);
                  b += n * ($i == "v2" || $i == "visamp" ? 40 : 56) } }
                END { print b }' fit.txt)
peak=$(awk '{ print $2 * 1024 }' time.txt)
if [ -n "$before" ]; then
  echo "fit before    $(measure "$before" fit wide.fits -m wide_fit.toml --threads 4)"
fi
echo "fit           $figures, selected points $(awk -v b="$selected" 'BEGIN { printf "%.0f", b / 1e6 }') MB" \
     "($(awk -v p="$peak" -v b="$selected" 'BEGIN { printf "%.2f", p / b }') x)"
