#!/usr/bin/env bash
# File benchmarks: a 50 MB text file read and written line by line, a 50 MB
# delimited file read and written through file maps; each against the same job
# in Debian's /usr/bin/python3 (plain file reading, the csv module) in the same
# run. A pair whose runs fail or print different results gets no ratio. Prints
# the best of three wall-clock times and python/quen (above 1: Quen is faster),
# and, when /usr/bin/time is there, the peak memory (RSS) of one more run of
# each.
#   bench/files/run.sh [path/to/quen] [bytes]
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../common.sh"
bench_setup "${1:-}"
size=${2:-52428800}
(cd "$work" && "$python" "$here/gen.py" "$size") || { echo "cannot make the inputs"; exit 1; }
# The best of three runs in the work folder (output in $work/out, "FAIL" in $work/status).
best() { (cd "$work" && best_of 3 "$@"); }
printf 'inputs: text.txt %s bytes, flat.csv %s bytes\n' "$(stat -c %s "$work/text.txt")" "$(stat -c %s "$work/flat.csv")"
# peak KB: the maximum resident set of one run (empty without /usr/bin/time).
peak() {
  [ -x /usr/bin/time ] || return 0
  (cd "$work" && /usr/bin/time -f %M -o "$work/peak" "$@" >/dev/null 2>&1) && cat "$work/peak"
}
printf '%-10s %9s %9s %12s %11s %11s\n' case quen python python/quen "quen peak" "py peak"
status=0
for name in textread textwrite flatread flatwrite; do
  q=$(best "${quen_run[@]}" "$name.qsf")
  qstatus=$(cat "$work/status"); qout=$(cat "$work/out")
  qfile=""; [ -f "$work/out.csv" ] && [ $name = flatwrite ] && qfile=$(md5sum <"$work/out.csv")
  [ -f "$work/copy.txt" ] && [ $name = textwrite ] && qfile=$(md5sum <"$work/copy.txt")
  p=$(best "$python" "$here/$name.py")
  pstatus=$(cat "$work/status"); pout=$(cat "$work/out")
  pfile=""; [ -f "$work/out.csv" ] && [ $name = flatwrite ] && pfile=$(md5sum <"$work/out.csv")
  [ -f "$work/copy.txt" ] && [ $name = textwrite ] && pfile=$(md5sum <"$work/copy.txt")
  if [ "$qstatus" != ok ] || [ "$pstatus" != ok ]; then
    echo "  $name: a run failed (quen $qstatus, python $pstatus)"; status=1; continue
  fi
  if [ "$qout" != "$pout" ] || [ "$qfile" != "$pfile" ]; then
    echo "  $name: quen printed [$qout], python [$pout]; files ${qfile:0:8} / ${pfile:0:8}"; status=1; continue
  fi
  qpeak=$(peak "${quen_run[@]}" "$name.qsf"); ppeak=$(peak "$python" "$here/$name.py")
  awk -v n="$name" -v q="$q" -v p="$p" -v qm="$qpeak" -v pm="$ppeak" \
    'BEGIN { printf "%-10s %8.3fs %8.3fs %12.2f %8s KB %8s KB\n", n, q, p, p / q, qm, pm }'
done
exit $status
