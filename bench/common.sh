# The set-up every benchmark script shares; sourced by bench/*/run.sh after
# setting `here` to its own folder:
#   here=$(cd "$(dirname "$0")" && pwd)
#   . "$here/../common.sh"
#   bench_setup "$@"
# bench_setup [--instructions] [QUEN]: with --instructions sets $instructions
# to 1 (the script then also counts instructions with count); finds the quen executable (default build/quen; any path
# works) and Debian's own Python 3 (/usr/bin/python3, never a wrapper found on
# the PATH), and makes the work folder $work (removed at exit) holding a copy
# of the folder's Quen programs. Sets $quen, $python, $work and the command
# array quen_run (headless, with a configuration file of its own in $work).

bench_setup() {
  instructions=0
  if [ "${1:-}" = --instructions ]; then
    instructions=1
    shift
    command -v valgrind >/dev/null || { echo "--instructions needs valgrind" >&2; exit 2; }
  fi
  local quen_arg=${1:-$here/../../build/quen}
  quen=$(readlink -f "$quen_arg" 2>/dev/null || true)
  python=/usr/bin/python3
  if [ -z "$quen" ] || [ ! -x "$quen" ]; then echo "no quen executable at $quen_arg" >&2; exit 2; fi
  if [ ! -x "$python" ]; then echo "no $python" >&2; exit 2; fi
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  cp "$here"/*.qsf "$work"/ 2>/dev/null || true
  quen_run=(env QUEN_SCREEN=headless QUEN_INI="$work/quen.ini" "$quen")
}

now() { date +%s.%N; }

# best_of N COMMAND...: runs COMMAND N times and prints the best wall-clock
# time in seconds. The output of the last run goes to $work/out and
# $work/err; $work/status holds "ok", or "FAIL" when any run failed.
best_of() {
  local times=$1 b="" k a z
  shift
  echo ok >"$work/status"
  for ((k = 0; k < times; k++)); do
    a=$(now)
    "$@" >"$work/out" 2>"$work/err" || echo FAIL >"$work/status"
    z=$(now)
    b=$(awk -v a="$a" -v z="$z" -v b="$b" 'BEGIN { t = z - a; if (b == "" || t < b) b = t; print b }')
  done
  echo "$b"
}

# count OUT CMD...: the instructions CMD executes (callgrind), run in $work,
# its output in OUT; fails when the run does. A command that starts with
# env VAR=VALUE... runs with those settings around valgrind, so that the
# program itself is counted, not env.
count() {
  local out=$1
  shift
  local settings=()
  if [ "${1:-}" = env ]; then
    shift
    while [ $# -gt 0 ] && [[ $1 == *=* ]]; do settings+=("$1"); shift; done
  fi
  (cd "$work" && env "${settings[@]}" valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" >"$out" 2>"$out.vg") ||
    return 1
  sed -n 's/.*refs: *//p' "$out.vg" | tr -d ,
}
