#!/usr/bin/env bash
# Two stations on shared.qns at once, in step through marker files: B's lock
# fails while A holds the structure and succeeds once A gave it up, and each
# lock reads what the other station wrote. At the end no record is locked.
set -u
export QUEN_INI=$PWD/quen.ini QUEN_SCREEN=headless
rm -f a1 a2 a3 b1 b2
timeout 60 "$QUEN" a.qsf >a.out 2>a.err &
a=$!
timeout 60 "$QUEN" b.qsf >b.out 2>b.err &
b=$!
wait $a
wait $b
want_a="A: lock 1, count 1
A: locked over a flush, count 2
A: unlock 1
A: count after a flush 3
A: lock 1, count 3
A: unlock 1"
want_b="B: lock [], count 1
B: lock 1, count 2
B: lock again []
B: unlock 1
B: lock 1, count 4
B: unlock 1"
[ "$(cat a.out)" = "$want_a" ] || { echo "station A:"; cat a.out a.err; exit 1; }
[ "$(cat b.out)" = "$want_b" ] || { echo "station B:"; cat b.out b.err; exit 1; }
/usr/bin/python3 - <<'PY' || exit 1
import sys
data = open("shared.qns", "rb").read()
end = int.from_bytes(data[8:12], "little")
unit, locked = 1, 0
while unit < end:
    flags = data[unit * 64 + 4]
    if flags & 2 and flags & 4 and data[unit * 64 + 5:unit * 64 + 9] != b"####":
        locked += 1
    unit += 16 if flags & 1 and unit % 16 == 0 else 1
sys.exit("%d records left locked" % locked if locked else 0)
PY
