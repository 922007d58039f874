#!/usr/bin/env bash
# The rebuilt file is sound and smaller than the old one (kept as data.bak),
# no temporary file is left, and a run of its own reads the change written
# through the held structure.
set -u
dump=$(dirname "$QUEN")/qnsdump
"$dump" -q data.qns >dump.txt 2>&1 || { echo "not sound: $(grep PROBLEM dump.txt | head -3)"; exit 1; }
[ ! -e data.qrb ] || { echo "data.qrb left behind"; exit 1; }
[ "$(stat -c %s data.qns)" -lt "$(stat -c %s data.bak)" ] || { echo "not smaller than data.bak"; exit 1; }
got=$(QUEN_SCREEN=headless "$QUEN" reader.qsf 2>&1)
want="root 8 a long string that lives in a string record child 9 2"
[ "$got" = "$want" ] || { echo "reader: [$got]"; exit 1; }
