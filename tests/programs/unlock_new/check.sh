#!/usr/bin/env bash
# data.qns holds the structure written (its change written at the end of the
# run), the one locked and unlocked (count 3), and none of what the failed
# unlocks were given; no record is left locked, and the file is sound.
set -u
qnsdump="$(dirname "$QUEN")/qnsdump"
"$qnsdump" data.qns >dump.txt || { echo "data.qns: $(grep PROBLEM dump.txt)"; exit 1; }
if grep -q 'never' dump.txt; then echo "a failed unlock wrote:"; grep never dump.txt; exit 1; fi
grep -q '|item|written|name|(0000000200000000040c)|count"' dump.txt || { echo "written structure:"; grep written dump.txt; exit 1; }
grep -q '|item|locked|name|(0000000300000000040c)|count"' dump.txt || { echo "locked structure:"; grep locked dump.txt; exit 1; }
if grep -q ', locked)' dump.txt; then echo "left locked:"; grep ', locked)' dump.txt; exit 1; fi
[ "$(grep -c '^Record [0-9]' dump.txt)" = 3 ] || { echo "records:"; grep '^Record' dump.txt; exit 1; }
