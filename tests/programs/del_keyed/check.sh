#!/usr/bin/env bash
# The file is sound after the run (no entry names a deleted record) and a
# later run opens it. A copy whose "kept" key is made to name a free block
# still opens (qnsdump reports the entry); the key then names nothing.
set -u
qnsdump="$(dirname "$QUEN")/qnsdump"
"$qnsdump" -q data.qns >dump.txt || { echo "data.qns: $(grep PROBLEM dump.txt)"; exit 1; }
got=$(QUEN_SCREEN=headless "$QUEN" again.qsf 2>&1)
want="doomed []
kept 1 [kept]"
[ "$got" = "$want" ] || { echo "second run:"; echo "$got"; exit 1; }
/usr/bin/python3 - <<'PY' || exit 1
import sys
data = bytearray(open("data.qns", "rb").read())
root = int.from_bytes(data[20:24], "little")
free = int.from_bytes(data[12:16], "little")
page = data[root * 64 + 5:root * 64 + 5 + 968]
for i in range(page[2]):
    e = 8 + 48 * i
    if page[e] & 0x80 and page[e + 11:e + 16] == b"kept\0":
        at = root * 64 + 5 + e + 32
        if not free:
            sys.exit("no free block to point at")
        data[at:at + 4] = free.to_bytes(4, "little")
        open("data.qns", "wb").write(data)
        sys.exit(0)
sys.exit("no key kept in the root page")
PY
"$qnsdump" -q data.qns >dump2.txt && { echo "qnsdump finds no dangling entry"; exit 1; }
grep -q "its pointer names unit .*, which is no live record" dump2.txt || { echo "qnsdump: $(grep PROBLEM dump2.txt)"; exit 1; }
got=$(QUEN_SCREEN=headless "$QUEN" again.qsf 2>&1)
want="doomed []
kept 1 []"
[ "$got" = "$want" ] || { echo "run on the file with a dangling key:"; echo "$got"; exit 1; }
