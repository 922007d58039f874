#!/usr/bin/env bash
# Array filling and sorting (100,000 elements): each Quen program beside the
# same algorithm in Debian's own Python 3, in the same run. Each pair must
# succeed and print the same before its times (the best of five wall-clock
# runs) and ratio (above 1: Quen is faster) are printed.
#   bench/arrays/run.sh [path/to/quen]
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../common.sh"
bench_setup "${1:-}"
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
done
exit $status
