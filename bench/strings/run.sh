#!/usr/bin/env bash
# String benchmarks: each Quen program against the same algorithm in Debian's
# /usr/bin/python3, in the same run. A pair whose runs fail or print different
# results is reported and gets no ratio. Prints the best of three wall-clock
# times and python/quen (above 1: Quen is faster).
#   bench/strings/run.sh [path/to/quen]
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../common.sh"
bench_setup "${1:-}"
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
done
exit $status
