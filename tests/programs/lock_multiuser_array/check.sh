#!/usr/bin/env bash
# Two stations on shared.qns at once, in step through marker files: B holds
# the array's parts in memory while A changes all of them under its lock;
# B's lock reads them all again (the first part and the chunks), and what B
# writes under its lock reaches A. The file is sound at the end.
set -u
export QUEN_INI=$PWD/quen.ini QUEN_SCREEN=headless
rm -f a1 b1 b2
timeout 60 "$QUEN" a.qsf >a.out 2>a.err &
a=$!
timeout 60 "$QUEN" b.qsf >b.out 2>b.err &
b=$!
wait $a
wait $b
want_a="A: lock 1, 1 1 1
A: unlock 1
A: lock 1, 2 3 2 2 3
A: unlock 1"
want_b="B: before 1 1 1
B: lock 1, 2 2 2 2
B: unlock 1"
[ "$(cat a.out)" = "$want_a" ] || { echo "station A:"; cat a.out a.err; exit 1; }
[ "$(cat b.out)" = "$want_b" ] || { echo "station B:"; cat b.out b.err; exit 1; }
"$(dirname "$QUEN")/qnsdump" -q shared.qns >dump.txt || { echo "shared.qns: $(grep PROBLEM dump.txt)"; exit 1; }
