#!/usr/bin/env bash
# Table benchmark: N records of five fields (Id indexed) appended, N random
# keys sought, the whole index walked in key order, every record updated; the
# same four jobs with Perl XBase (libdbd-xbase-perl), python3-dbf and SQLite
# (Debian's /usr/bin/python3 and its sqlite3 module, one table, one index), in
# the same run. Each job is one process, timed from outside; a job whose run
# fails or prints another result than Quen's gets no ratio. Each job runs
# REPEAT times (default 3) on every side and the best time counts (the machine
# is shared: one slow run says little). Prints seconds and other/quen (above
# 1: Quen is faster).
#   [REPEAT=n] bench/db/run.sh [path/to/quen] [N]
# XBase writes no NTX index: its append and update keep none, and its seek
# and walk read the index Quen wrote for the same records.
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../common.sh"
bench_setup "${1:-}"
n=${2:-100000}
mkdir "$work/quen" "$work/xbase" "$work/pydbf" "$work/sqlite"
for f in "$here"/*.qsf; do sed "s/N = 100000/N = $n/" "$f" >"$work/quen/$(basename "$f")"; done
repeat=${REPEAT:-3}
# run DIR COMMAND...: prints the best seconds of $repeat runs; the output of
# the last run goes to DIR/out, the status to DIR/status (FAIL when any run failed).
run() {
  local dir=$1 a z b="" k
  shift
  echo ok >"$dir/status"
  for ((k = 0; k < repeat; k++)); do
    a=$(now)
    (cd "$dir" && "$@") >"$dir/out" 2>"$dir/err" || echo FAIL >"$dir/status"
    z=$(now)
    b=$(awk -v a="$a" -v z="$z" -v b="$b" 'BEGIN { t = z - a; if (b == "" || t < b) b = t; print b }')
  done
  echo "$b"
}
printf '%s records\n%-7s %8s %8s %8s %8s %11s %11s %11s\n' "$n" job quen xbase pydbf sqlite xbase/quen pydbf/quen sqlite/quen
status=0
for job in append seek skip update; do
  tq=$(run "$work/quen" env QUEN_SCREEN=headless QUEN_INI="$work/quen/quen.ini" "$quen" "db$job.qsf")
  want=$(cat "$work/quen/out")
  [ "$(cat "$work/quen/status")" = ok ] || { echo "$job: quen failed: $(head -3 "$work/quen/err")"; status=1; continue; }
  [ $job = seek ] && cp "$work/quen/bench.ntx" "$work/xbase/"
  tx=$(run "$work/xbase" perl "$here/xbase_db.pl" $job "$n"); sx=$(cat "$work/xbase/status"); ox=$(cat "$work/xbase/out")
  tp=$(run "$work/pydbf" "$python" "$here/pydbf_db.py" $job "$n"); sp=$(cat "$work/pydbf/status"); op=$(cat "$work/pydbf/out")
  ts=$(run "$work/sqlite" "$python" "$here/sqlite_db.py" $job "$n"); ss=$(cat "$work/sqlite/status"); os=$(cat "$work/sqlite/out")
  ratio() { # time status output
    if [ "$2" != ok ]; then echo failed; elif [ "$3" != "$want" ]; then echo differs; else awk -v o="$1" -v q="$tq" 'BEGIN { printf "%.2f", o / q }'; fi
  }
  rx=$(ratio "$tx" "$sx" "$ox"); rp=$(ratio "$tp" "$sp" "$op"); rs=$(ratio "$ts" "$ss" "$os")
  for r in "$rx" "$rp" "$rs"; do case $r in failed|differs) status=1 ;; esac; done
  awk -v j=$job -v q="$tq" -v x="$tx" -v p="$tp" -v s="$ts" -v a="$rx" -v b="$rp" -v c="$rs" \
    'BEGIN { printf "%-7s %7.2fs %7.2fs %7.2fs %7.2fs %11s %11s %11s\n", j, q, x, p, s, a, b, c }'
  [ "$rx" = differs ] && echo "  xbase printed [$ox], quen [$want]"
  [ "$rp" = differs ] && echo "  pydbf printed [$op], quen [$want]"
  [ "$rs" = differs ] && echo "  sqlite printed [$os], quen [$want]"
done
exit $status
