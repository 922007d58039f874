# The run above stored a rule and a structure in the program's own class
# file. The rebuild option packs the file and reads it back: the rule is
# still found afterwards and the methods still run; the file is sound.
set -eu
qnsdump="$(dirname "$QUEN")/qnsdump"
export QUEN_SCREEN=headless QUEN_INI="$PWD/quen.ini"
want='rule: 1 can fly 90
start: Rebuild_keeps:Start'
[ "$("$QUEN" rebuild_keeps.qsf)" = "$want" ] || { echo "before -r: $("$QUEN" rebuild_keeps.qsf)"; exit 1; }
out=$("$QUEN" -r rebuild_keeps.qsf)
[ -z "$out" ] || { echo "-r ran the program: $out"; exit 1; }
"$qnsdump" -q rebuild_keeps.qns >dump.txt || { echo "unsound after -r: $(grep PROBLEM dump.txt)"; exit 1; }
got=$("$QUEN" rebuild_keeps.qsf)
[ "$got" = "$want" ] || { echo "after -r: [$got]"; exit 1; }
