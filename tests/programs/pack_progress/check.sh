#!/usr/bin/env bash
# The progress window at the end of each pass, as dumped: its client rows
# (the text between the borders, trailing blanks dropped) for every dump the
# key script asked for. Then the rebuild option (-r) shows the same window
# for the class file it rebuilds, prints nothing and leaves the file sound.
set -u
rows() {  # dump file: "== LABEL" and the window's client rows of each dump but the last
  awk '/^=== dump /{label=$3; inwin=0; next} /^--- attr/{label=""} label!="" && label!="exit" && /│/ {
         if (!inwin) { print "== " label; inwin=1 }
         line=$0; sub(/^[^│]*│/, "", line); sub(/│[^│]*$/, "", line); sub(/ +$/, "", line); print line }' "$1"
}
rows actual.dump >progress.txt
cmp -s progress.txt expected.progress || { echo "progress window:"; diff expected.progress progress.txt | head -20; exit 1; }
printf 'dump r1 dump r2 dump r3 dump r4 dump r5 dump r6\n' >rkeys
out=$(QUEN_KEYS=rkeys QUEN_DUMP=r.dump "$QUEN" -r data.qns 2>err.txt)
status=$?
[ "$status" = 0 ] && [ -z "$out" ] || { echo "-r: status $status, stdout [$out], stderr $(cat err.txt)"; exit 1; }
rows r.dump >rebuild.txt
cmp -s rebuild.txt expected.rebuild || { echo "-r window:"; diff expected.rebuild rebuild.txt | head -20; exit 1; }
"$(dirname "$QUEN")/qnsdump" -q data.qns >dump.txt 2>&1 || { echo "not sound after -r"; exit 1; }
