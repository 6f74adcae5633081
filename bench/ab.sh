#!/usr/bin/env bash
# Two builds timed against each other, run by run in turn (A, B, A, B, …),
# so that whatever else the machine does falls on both alike.
#
#   bench/ab.sh files DIR_A DIR_B [SIZE] [PAIRS]   bench/files.sh SIZE 1 with each build's parvelin
#   bench/ab.sh gbench DIR_A DIR_B [PAIRS]          each Google Benchmark program both builds have,
#                                                   with --benchmark_repetitions=10
#
# DIR_A and DIR_B are build folders of the preset bench (parvelin and
# bench/*_bench inside). Prints every run's figures, then per row the
# median of A, the median of B and B / A. SIZE defaults to 1G, PAIRS to 9.
# The files go under AB_DIR (default /var/tmp, on disk; a tmpfs takes the
# disk out of the figures, with TMPDIR there too for the spools).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:?files or gbench}
a=$(cd "${2:?build folder A}" && pwd)
b=$(cd "${3:?build folder B}" && pwd)
raw=$(mktemp)
trap 'rm -f "$raw"' EXIT

if [ "$mode" = files ]; then
  size=${4:-1G}
  pairs=${5:-9}
  dir=$(mktemp -d "${AB_DIR:-/var/tmp}/parvelin-ab-XXXXXX")
  for i in $(seq 1 "$pairs"); do
    for side in A B; do
      bin=$a/parvelin
      [ "$side" = B ] && bin=$b/parvelin
      PARVELIN=$bin BENCH_DIR=$dir "$here/bench/files.sh" "$size" 1 > /dev/null
      awk -v side="$side" -v run="$i" '$1 ~ /^(parvelin|enc|dec)-/ {print side, run, $1, $2}' "$dir/results.txt" |
        tee -a "$raw"
    done
  done
  rm -rf "$dir"
elif [ "$mode" = gbench ]; then
  pairs=${4:-9}
  for i in $(seq 1 "$pairs"); do
    for side in A B; do
      root=$a
      [ "$side" = B ] && root=$b
      for prog in "$a"/bench/*_bench; do
        name=$(basename "$prog")
        [ -x "$b/bench/$name" ] || continue
        "$root/bench/$name" --benchmark_repetitions=10 --benchmark_report_aggregates_only=true \
          --benchmark_format=csv 2>/dev/null |
          awk -F, -v side="$side" -v run="$i" -v prog="$name" \
            '$1 ~ /_median"$/ {gsub(/"/, "", $1); sub(/_median$/, "", $1); print side, run, prog ":" $1, $3}' |
          tee -a "$raw"
      done
    done
  done
else
  echo "usage: $0 files|gbench DIR_A DIR_B ..." >&2
  exit 2
fi

echo
echo "row  median A  median B  B / A"
awk '
  { v[$3, $1] = v[$3, $1] " " $4; rows[$3] = 1 }
  function median(s,   n, a, i, j, t) {
    n = split(s, a, " ")
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] + 0 < a[i] + 0) { t = a[i]; a[i] = a[j]; a[j] = t }
    return (n % 2) ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  END { for (r in rows) { ma = median(v[r, "A"]); mb = median(v[r, "B"]); printf "%s %.6g %.6g %.3f\n", r, ma, mb, mb / ma } }
' "$raw" | sort
