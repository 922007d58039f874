#!/usr/bin/env bash
# Runs each Quen benchmark program and its twin in Python 3 (Debian's own
# /usr/bin/python3, never a wrapper found on the PATH), checks that both runs
# succeeded and printed the same, and prints the best of three wall-clock
# times, the peak memory of each and the ratio (above 1: Quen is faster).
# Then the cost of one structure in a list of 1,000 to 1,000,000 structures.
#   bench/interp/run.sh [--instructions] [path/to/quen]    (default: build/quen; any path works)
# With --instructions each case also runs once under valgrind's callgrind on
# both sides (wall times are noisy on a shared machine; instruction counts
# repeat): the counts and their ratio follow the times.
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../common.sh"
bench_setup "$@"
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time for the peak memory" >&2; exit 2; }

# best NAME CMD...: runs CMD three times in $work; leaves the best wall time in
# $best_t, the peak resident memory (KB) of that run in $best_m, its output in
# $work/NAME.out and whether every run ended with status 0 in $best_ok.
best() {
  local name=$1
  shift
  best_t=""
  best_m=0
  best_ok=1
  for k in 1 2 3; do
    local a z
    a=$(now)
    (cd "$work" && /usr/bin/time -f '%M' -o "$work/mem" "$@" >"$work/run.out" 2>"$work/run.err")
    local status=$?
    z=$(now)
    [ $status = 0 ] || best_ok=0
    local t
    t=$(awk -v a="$a" -v z="$z" 'BEGIN { printf "%.4f", z - a }')
    if [ -z "$best_t" ] || awk -v t="$t" -v b="$best_t" 'BEGIN { exit !(t < b) }'; then
      best_t=$t
      best_m=$(tail -1 "$work/mem")
      cp "$work/run.out" "$work/$name.out"
    fi
  done
}

printf '%-28s %9s %9s %10s %10s %8s\n' case quen python "quen mem" "py mem" py/quen
row() {
  local label=$1 qname=$2 pyfile=$3
  shift 3
  best "$qname.q" "${quen_run[@]}" "$qname.qsf"
  local qt=$best_t qm=$best_m qok=$best_ok
  best "$qname.p" "$python" "$pyfile" "$@"
  local pt=$best_t pm=$best_m pok=$best_ok
  if [ $qok = 0 ] || [ $pok = 0 ]; then
    printf '%-28s FAILED (quen status ok: %s, python status ok: %s)\n' "$label" "$qok" "$pok"
    sed 's/^/    quen: /' "$work/run.err" | head -3
    return
  fi
  if ! cmp -s "$work/$qname.q.out" "$work/$qname.p.out"; then
    printf '%-28s DIFFERENT RESULTS: quen [%s], python [%s]\n' "$label" \
      "$(tr '\n' ' ' <"$work/$qname.q.out")" "$(tr '\n' ' ' <"$work/$qname.p.out")"
    return
  fi
  awk -v n="$label" -v q="$qt" -v p="$pt" -v qm="$qm" -v pm="$pm" 'BEGIN {
    printf "%-28s %8.3fs %8.3fs %8.1fMB %8.1fMB %8.2f\n", n, q, p, qm / 1024, pm / 1024, p / q }'
  [ $instructions = 1 ] || return
  local qi pi
  qi=$(count "$work/$qname.qi" "${quen_run[@]}" "$qname.qsf") || { printf '%-28s instructions: quen run FAILED\n' ""; return; }
  pi=$(count "$work/$qname.pi" "$python" "$pyfile" "$@") || { printf '%-28s instructions: python run FAILED\n' ""; return; }
  if ! cmp -s "$work/$qname.qi" "$work/$qname.pi" || ! cmp -s "$work/$qname.qi" "$work/$qname.q.out"; then
    printf '%-28s instructions: DIFFERENT RESULTS\n' ""
    return
  fi
  awk -v q="$qi" -v p="$pi" 'BEGIN { printf "%-28s %8.0fM %8.0fM %30.2f (instructions)\n", "", q / 1e6, p / 1e6, p / q }'
}


row "counting loop" lp "$here/lp.py"
row "string building" str "$here/str.py"
row "structure updates" stc "$here/stc.py"
row "method calls" cal "$here/cal.py"
row "fibonacci" fib "$here/fib.py"
row "fibonacci, New local" fibn "$here/fibn.py"
row "tree of 65,535" tree "$here/tree.py"
sed -e 's/NODES/1000000/' -e 's/ROUNDS/1/' -e 's/^List:Start/List1000000:Start/' "$here/list.qsf" >"$work/list1000000.qsf"
row "list of 1,000,000" list1000000 "$here/list.py" 1000000 1

# The cost of one structure: a list of n built and walked r times (n x r at
# least 100,000, so that start-up is small beside it), (time - time for
# none) / (n x r).
echo
printf '%-28s %12s %12s %14s\n' "structures in a list" "quen us" "python us" "quen vs 1,000"
base_q="" base_p="" first_q=""
for n in 0 1000 10000 100000 1000000; do
  r=1
  [ "$n" -gt 0 ] && [ "$n" -lt 100000 ] && r=$((100000 / n))
  sed -e "s/NODES/$n/" -e "s/ROUNDS/$r/" -e "s/^List:Start/List$n:Start/" "$here/list.qsf" >"$work/list$n.qsf"
  best "list$n.q" "${quen_run[@]}" "list$n.qsf"
  qt=$best_t qok=$best_ok
  best "list$n.p" "$python" "$here/list.py" "$n" "$r"
  pt=$best_t pok=$best_ok
  if [ $qok = 0 ] || [ $pok = 0 ] || ! cmp -s "$work/list$n.q.out" "$work/list$n.p.out"; then
    printf '%-28s FAILED or DIFFERENT RESULTS\n' "$n"
    continue
  fi
  if [ "$n" = 0 ]; then
    base_q=$qt
    base_p=$pt
    continue
  fi
  qc=$(awk -v t="$qt" -v b="$base_q" -v n="$((n * r))" 'BEGIN { c = (t - b) / n * 1e6; if (c < 0) c = 0; printf "%.3f", c }')
  pc=$(awk -v t="$pt" -v b="$base_p" -v n="$((n * r))" 'BEGIN { c = (t - b) / n * 1e6; if (c < 0) c = 0; printf "%.3f", c }')
  [ -z "$first_q" ] && first_q=$qc
  awk -v n="$n x $r" -v q="$qc" -v p="$pc" -v f="$first_q" 'BEGIN {
    printf "%-28s %12.3f %12.3f %13.2fx\n", n, q, p, (f > 0 ? q / f : 0) }'
done
