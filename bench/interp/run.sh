#!/usr/bin/env bash
# Runs each Quen micro-program and the same algorithm in Python 3 and Tcl,
# checks that they print the same, and prints the best of three wall-clock
# times of each and the ratios (above 1: Quen is faster).
#   bench/interp/run.sh [path/to/quen]
set -u
here=$(cd "$(dirname "$0")" && pwd)
quen=${1:-$here/../../build/quen}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here"/*.qsf "$work"/
now() { date +%s.%N; }
# The best of three runs of a command (its output goes to $work/out).
best() {
  local b=""
  for k in 1 2 3; do
    local a z
    a=$(now)
    "$@" >"$work/out" 2>&1
    z=$(now)
    b=$(awk -v a="$a" -v z="$z" -v b="$b" 'BEGIN { t = z - a; if (b == "" || t < b) b = t; print b }')
  done
  echo "$b"
}
printf '%-6s %9s %9s %9s %12s %10s\n' case quen python tcl python/quen tcl/quen
for q in "$here"/*.qsf; do
  name=$(basename "$q" .qsf)
  q=$(cd "$work" && best env QUEN_SCREEN=headless QUEN_INI="$work/quen.ini" "$quen" "$name.qsf")
  qout=$(cat "$work/out")
  p=$(best python3 "$here/$name.py")
  pout=$(cat "$work/out")
  t=0
  tout=""
  if command -v tclsh >/dev/null; then
    t=$(best tclsh "$here/$name.tcl")
    tout=$(cat "$work/out")
  fi
  [ "$qout" = "$pout" ] || echo "  $name: quen printed [$qout], python [$pout]"
  [ -z "$tout" ] || [ "$tout" = "$pout" ] || echo "  $name: tcl printed [$tout], python [$pout]"
  awk -v n="$name" -v q="$q" -v p="$p" -v t="$t" 'BEGIN {
    printf "%-6s %8.3fs %8.3fs %8.3fs %12.2f %10.2f\n", n, q, p, t, p / q, t / q }'
done
