#!/usr/bin/env bash
# The rebuilt class file is sound and smaller than the one it replaced (kept
# as data.bak); the pack file ends with its count trailer. Then rebuilds of it
# are killed at random moments: every time the class file left behind is
# complete and sound and reads back the same.
set -u
dump=$(dirname "$QUEN")/qnsdump
"$dump" data.qns >dump.txt 2>&1 || { echo "qnsdump failed"; cat dump.txt; exit 1; }
grep -q '^0 problems' dump.txt || { echo "rebuilt file not sound"; grep PROBLEM dump.txt; exit 1; }
new=$(stat -c %s data.qns)
old=$(stat -c %s data.bak)
[ "$new" -lt "$old" ] || { echo "rebuilt file $new bytes, not smaller than $old"; exit 1; }
tail -c 21 data.qpk | od -c | head -2 >trailer.txt
[ "$(tail -c 21 data.qpk)" = "$(printf 'Count:3/4           \032')" ] || { echo "trailer:"; cat trailer.txt; exit 1; }
want="root 123456789 child 2 -42"
got=$(QUEN_SCREEN=headless "$QUEN" reader.qsf 2>&1)
[ "$got" = "$want" ] || { echo "reader before kills: $got"; exit 1; }
QUEN_SCREEN=headless "$QUEN" grow.qsf >/dev/null 2>&1 || { echo "grow failed"; exit 1; }
start=$(date +%s%N)
QUEN_SCREEN=headless "$QUEN" -r data.qns >/dev/null 2>&1 || { echo "rebuild failed"; exit 1; }
# Kill moments spread over the whole run of a rebuild.
span=$(( ($(date +%s%N) - start) / 1000 + 1 ))
for i in $(seq 1 24); do
  QUEN_SCREEN=headless "$QUEN" -r data.qns >/dev/null 2>&1 &
  pid=$!
  sleep "$(printf '0.%06d' $(( (RANDOM * 32768 + RANDOM) % span )))"
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  "$dump" data.qns >dump.txt 2>&1
  grep -q '^0 problems' dump.txt || { echo "run $i: class file not sound"; grep PROBLEM dump.txt | head; exit 1; }
  got=$(QUEN_SCREEN=headless "$QUEN" reader.qsf 2>&1)
  [ "$got" = "$want" ] || { echo "run $i: read back [$got]"; exit 1; }
done
# A rebuild that is not killed still succeeds after all that.
QUEN_SCREEN=headless "$QUEN" -r data.qns >/dev/null 2>&1 || { echo "rebuild failed"; exit 1; }
got=$(QUEN_SCREEN=headless "$QUEN" reader.qsf 2>&1)
[ "$got" = "$want" ] || { echo "after last rebuild: $got"; exit 1; }
