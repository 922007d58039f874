#!/usr/bin/env bash
# After the rebuild exactly one record of data.qns carries the lock flag (the
# one left locked, found through its key), and the pack file, which has no
# place for the flag, is what it always was. The next run unlocks it; then no
# record is locked, and the file is sound throughout.
set -u
qnsdump="$(dirname "$QUEN")/qnsdump"
locked() {
  /usr/bin/python3 - "$1" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
assert data[:5] == b"Quen\x1a" and len(data) % 64 == 0, "not a record file"
end = int.from_bytes(data[8:12], "little")
unit, names = 1, []
while unit < end:
    b = data[unit * 64:unit * 64 + 64]
    large = b[4] & 1 and unit % 16 == 0
    if b[4] & 2 and b[5:9] != b"####" and b[4] & 4:
        text = data[unit * 64 + 5 + 34:unit * 64 + 64].split(b"\0")[0]
        parts = text.split(b"\x01")
        names.append(parts[2].decode() if len(parts) > 2 else "?")
    unit += 16 if large else 1
print(",".join(names))
PY
}
[ "$(locked data.qns)" = "locked" ] || { echo "locked after the rebuild: [$(locked data.qns)]"; exit 1; }
[ -f data.bak ] || { echo "no backup of the rebuilt file"; exit 1; }
"$qnsdump" -q data.qns >dump1.txt || { echo "after the rebuild: $(grep PROBLEM dump1.txt)"; exit 1; }
grep -c '^QuenData:' data.qpk | grep -qx 3 || { echo "pack file records: $(grep -c '^QuenData:' data.qpk)"; exit 1; }
got=$(QUEN_SCREEN=headless "$QUEN" again.qsf 2>&1)
want="l: locked [] 1 []
u: unlocked 1 1"
[ "$got" = "$want" ] || { echo "second run:"; echo "$got"; exit 1; }
[ -z "$(locked data.qns)" ] || { echo "locked after the second run: [$(locked data.qns)]"; exit 1; }
"$qnsdump" -q data.qns >dump2.txt || { echo "after the second run: $(grep PROBLEM dump2.txt)"; exit 1; }
