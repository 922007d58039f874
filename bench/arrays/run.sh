#!/usr/bin/env bash
# Array filling and sorting (100,000 elements): each Quen program beside the
# same algorithm in Debian's own Python 3, in the same run. Each pair must
# succeed and print the same before its times (the best of five wall-clock
# runs) and ratio (above 1: Quen is faster) are printed.
#   bench/arrays/run.sh [--instructions] [path/to/quen]
# With --instructions each pair also runs once under valgrind's callgrind
# (wall times are noisy on a shared machine; instruction counts repeat): the
# counts and their ratio follow the times, after the outputs are compared.
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../common.sh"
bench_setup "$@"
# best OUT COMMAND...: the best of five runs, the output kept in OUT; fails
# when a run fails.
best() {
  local out=$1 t
  shift
  t=$(best_of 5 "$@")
  cat "$work/out" "$work/err" >"$out"
  [ "$(cat "$work/status")" = ok ] || { echo "failed: $*" >&2; cat "$out" >&2; return 1; }
  echo "$t"
}
status=0
printf '%-6s %9s %9s %12s\n' case quen python python/quen
for q in "$here"/*.qsf; do
  name=$(basename "$q" .qsf)
  qt=$(cd "$work" && best "$work/q.out" "${quen_run[@]}" "$name.qsf") || { status=1; continue; }
  pt=$(best "$work/p.out" "$python" "$here/$name.py") || { status=1; continue; }
  if ! cmp -s "$work/q.out" "$work/p.out"; then
    echo "$name: quen printed [$(cat "$work/q.out")], python [$(cat "$work/p.out")]"
    status=1
    continue
  fi
  awk -v n="$name" -v q="$qt" -v p="$pt" 'BEGIN { printf "%-6s %8.3fs %8.3fs %12.2f\n", n, q, p, p / q }'
  [ $instructions = 1 ] || continue
  qi=$(count "$work/qi.out" "${quen_run[@]}" "$name.qsf") || { echo "$name: instructions: quen run failed"; status=1; continue; }
  pi=$(count "$work/pi.out" "$python" "$here/$name.py") || { echo "$name: instructions: python run failed"; status=1; continue; }
  if ! cmp -s "$work/qi.out" "$work/pi.out" || ! cmp -s "$work/qi.out" "$work/p.out"; then
    echo "$name: instructions: different results"
    status=1
    continue
  fi
  awk -v q="$qi" -v p="$pi" 'BEGIN { printf "%-6s %8.0fM %8.0fM %12.2f (instructions)\n", "", q / 1e6, p / 1e6, p / q }'
done
exit $status
