#!/usr/bin/env bash
# The second run finds every structure the first one moved out of the swap
# file through its key, with what it holds; the locked one is still locked.
# data.qns is sound after each run (qnsdump), and no key or element of it
# names a place that holds no record.
set -u
qnsdump="$(dirname "$QUEN")/qnsdump"
"$qnsdump" -q data.qns >dump1.txt || { echo "after the first run: $(grep PROBLEM dump1.txt)"; exit 1; }
got=$(QUEN_SCREEN=headless "$QUEN" again.qsf 2>&1)
want="p: written 6
q: keyed
l: locked lock []
l: unlock 1
h: holder child
dup: dup source dup child
m: text holder 300 abcdefghij
n: array holder 20 three twenty
f: f g f
w: 3 one
v: refers too written 6"
[ "$got" = "$want" ] || { echo "second run:"; echo "$got"; exit 1; }
"$qnsdump" -q data.qns >dump2.txt || { echo "after the second run: $(grep PROBLEM dump2.txt)"; exit 1; }
