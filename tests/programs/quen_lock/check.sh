#!/usr/bin/env bash
# The lock is a flag of the record's first block in the class file: after the
# run exactly one record of data.qns (the one left locked) carries it. A
# later run finds that record still locked, unlocks it, and afterwards no
# record of the file is locked; the count written under the lock is kept.
set -eu
locked() {
  /usr/bin/python3 - "$1" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
assert data[:5] == b"Quen\x1a" and len(data) % 64 == 0, "not a record file"
end = int.from_bytes(data[8:12], "little")
assert end * 64 == len(data), (end, len(data))
unit, n = 1, 0
while unit < end:
    flags = data[unit * 64 + 4]
    large = flags & 1 and unit % 16 == 0
    free = data[unit * 64 + 5:unit * 64 + 9] == b"####"
    if flags & 2 and not free and flags & 4:
        n += 1
    if flags & 4 and not flags & 2:
        sys.exit("lock flag on a block that is no first block at unit %d" % unit)
    unit += 16 if large else 1
print(n)
PY
}
[ "$(locked data.qns)" = 1 ] || { echo "locked records after the first run: $(locked data.qns)"; exit 1; }
got=$(QUEN_SCREEN=headless "$QUEN" again.qsf 2>&1)
want="found kept 7
lock []
unlock 1
lock 1
unlock 1 []"
[ "$got" = "$want" ] || { echo "second run:"; echo "$got"; exit 1; }
[ "$(locked data.qns)" = 0 ] || { echo "locked records after the second run: $(locked data.qns)"; exit 1; }
got=$(QUEN_SCREEN=headless "$QUEN" again.qsf 2>&1 | head -1)
[ "$got" = "found kept 8" ] || { echo "third run: $got"; exit 1; }
