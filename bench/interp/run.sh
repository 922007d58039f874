#!/usr/bin/env bash
# Runs each Quen micro-program and the same algorithm in Python 3 and Tcl,
# checks that they print the same, and prints the times and ratios.
#   bench/interp/run.sh [path/to/quen]
set -u
here=$(cd "$(dirname "$0")" && pwd)
quen=${1:-$here/../../build/quen}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here"/*.qsf "$work"/
now() { date +%s.%N; }
printf '%-6s %9s %9s %9s %12s %10s\n' case quen python tcl python/quen tcl/quen
for q in "$here"/*.qsf; do
  name=$(basename "$q" .qsf)
  t0=$(now)
  qout=$(cd "$work" && QUEN_SCREEN=headless QUEN_INI="$work/quen.ini" "$quen" "$name.qsf" 2>&1)
  t1=$(now)
  pout=$(python3 "$here/$name.py")
  t2=$(now)
  tout=""
  if command -v tclsh >/dev/null; then tout=$(tclsh "$here/$name.tcl"); fi
  t3=$(now)
  [ "$qout" = "$pout" ] || echo "  $name: quen printed [$qout], python [$pout]"
  [ -z "$tout" ] || [ "$tout" = "$pout" ] || echo "  $name: tcl printed [$tout], python [$pout]"
  awk -v n="$name" -v a="$t0" -v b="$t1" -v c="$t2" -v d="$t3" 'BEGIN {
    q = b - a; p = c - b; t = d - c;
    printf "%-6s %8.3fs %8.3fs %8.3fs %12.2f %10.2f\n", n, q, p, t, p / q, t / q }'
done
