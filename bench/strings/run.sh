#!/usr/bin/env bash
# String benchmarks: each Quen program against the same algorithm in Debian's
# /usr/bin/python3, in the same run. A pair whose runs fail or print different
# results is reported and gets no ratio. Prints the best of three wall-clock
# times and python/quen (above 1: Quen is faster).
#   bench/strings/run.sh [--instructions] [path/to/quen]
# With --instructions each case also runs once on both sides under valgrind's
# callgrind (instruction counts repeat where wall times on a busy machine do
# not): the counts and their ratio follow the times.
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../common.sh"
bench_setup "$@"


printf '%-8s %9s %9s %12s\n' case quen python python/quen
status=0
for q in "$here"/*.qsf; do
  name=$(basename "$q" .qsf)
  qt=$(cd "$work" && best_of 3 "${quen_run[@]}" "$name.qsf")
  qs=$(cat "$work/status")
  qout=$(cat "$work/out")
  pt=$(best_of 3 "$python" "$here/$name.py")
  ps=$(cat "$work/status")
  pout=$(cat "$work/out")
  if [ "$qs" != ok ] || [ "$ps" != ok ]; then
    echo "$name: a run failed (quen $qs, python $ps)"; status=1; continue
  fi
  if [ "$qout" != "$pout" ]; then
    echo "$name: quen printed [$qout], python [$pout]"; status=1; continue
  fi
  awk -v n="$name" -v q="$qt" -v p="$pt" 'BEGIN { printf "%-8s %8.3fs %8.3fs %12.2f\n", n, q, p, p / q }'
  [ $instructions = 1 ] || continue
  qi=$(count "$work/$name.qi" "${quen_run[@]}" "$name.qsf") || { echo "$name: instructions: quen run FAILED"; status=1; continue; }
  pi=$(count "$work/$name.pi" "$python" "$here/$name.py") || { echo "$name: instructions: python run FAILED"; status=1; continue; }
  if ! cmp -s "$work/$name.qi" "$work/$name.pi"; then
    echo "$name: instructions: DIFFERENT RESULTS"; status=1; continue
  fi
  awk -v q="$qi" -v p="$pi" 'BEGIN { printf "%-8s %8.0fM %8.0fM %12.2f (instructions)\n", "", q / 1e6, p / 1e6, p / q }'
done
exit $status
