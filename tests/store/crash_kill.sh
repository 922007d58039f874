#!/usr/bin/env bash
# Writers killed with SIGKILL at random moments. A writer (writer.qsf) adds
# entries to a data class file round after round, deletes half of each
# previous round, flushes and says so. After every kill qnsdump must find the
# class file sound, every entry of a round flushed before the kill must be in
# its index and every entry deleted before that flush must be gone. Ten runs
# share one class file, so each run also rolls back what the run before it
# left half done.
#   crash_kill.sh QUEN [RUNS]      (RUNS defaults to 60)
set -u
quen=$(readlink -f "$1")
runs=${2:-60}
qnsdump="$(dirname "$quen")/qnsdump"
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here/writer.qsf" "$work/"
cd "$work" || exit 1
# Say lines reach the output file at once (stdbuf), also in a sanitizer build.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}${ASAN_OPTIONS:+:}verify_asan_link_order=0"
export QUEN_SCREEN=headless QUEN_INI="$work/quen.ini"
seed=${CRASH_SEED:-$$}
RANDOM=$seed
fail=0
checked=0
missing_total=0
back_total=0
problems_total=0
flushed_runs=0
for run in $(seq 1 "$runs"); do
  if [ $(( (run - 1) % 10 )) = 0 ]; then
    rm -f crash.qns crash.qns-journal present.txt deleted.txt
    : >present.txt
    : >deleted.txt
  fi
  stdbuf -oL "$quen" writer.qsf "$run" >out.txt 2>err.txt </dev/null &
  pid=$!
  # 20 to 400 ms (CRASH_MAX_MS): the start (with its rollback), the writes,
  # the flushes.
  sleep "0.$(printf '%03d' $(( 20 + RANDOM % (${CRASH_MAX_MS:-400} - 19) )))"
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  last=$(awk '/^flushed /{n=$2} END{print n+0}' out.txt)
  [ "$last" -gt 0 ] && flushed_runs=$((flushed_runs + 1))
  # What the flushed rounds of this run must have left: every even entry of
  # rounds 1..last; the odd ones of rounds 1..last-1 deleted. (The odd ones of
  # round `last` are deleted by the next round, which a flush forced by the
  # memory check may have made lasting before the kill: either is right.)
  awk -v run="$run" -v last="$last" 'BEGIN{
    for (r = 1; r <= last; r++) for (i = 1; i <= 30; i++) {
      name = "q" run "r" r "e" i
      if (i % 2 == 0) print name > "present.txt.new"; else if (r < last) print name > "deleted.txt.new"
    }}'
  [ -f present.txt.new ] && cat present.txt.new >>present.txt && rm -f present.txt.new
  [ -f deleted.txt.new ] && cat deleted.txt.new >>deleted.txt && rm -f deleted.txt.new
  [ -f crash.qns ] || { echo "run $run: no class file (killed before it was made)"; continue; }
  "$qnsdump" -i crash.qns >dump.txt
  status=$?
  grep -o 'object "data" attribute "[^"]*"' dump.txt | sed 's/.*attribute "//; s/"$//' | sort -u >have.txt
  sort -u present.txt >want.txt
  sort -u deleted.txt >gone.txt
  missing=$(comm -23 want.txt have.txt | wc -l)
  back=$(comm -12 gone.txt have.txt | wc -l)
  problems=$(grep -c '^PROBLEM' dump.txt)
  checked=$((checked + $(wc -l <want.txt) + $(wc -l <gone.txt)))
  missing_total=$((missing_total + missing))
  back_total=$((back_total + back))
  problems_total=$((problems_total + problems))
  if [ "$status" != 0 ] || [ "$missing" != 0 ] || [ "$back" != 0 ]; then
    fail=1
    echo "run $run (seed $seed): qnsdump status $status, $problems problems, $missing entries lost, $back deleted entries back (last flushed round $last)"
    grep -m5 '^PROBLEM' dump.txt
    comm -23 want.txt have.txt | head -5
    cp crash.qns "/tmp/crash_kill_failed.qns" 2>/dev/null
  fi
done
# A test that never saw a flush completed would check nothing.
if [ $((flushed_runs * 2)) -lt "$runs" ]; then
  echo "only $flushed_runs of $runs runs got to a flush before the kill"
  fail=1
fi
echo "crash_kill: $runs runs (seed $seed), $flushed_runs killed after a flush, $checked entry checks, $missing_total lost, $back_total deleted entries back, $problems_total problems"
exit $fail
