# The run above built damaged_class.qns. Each damage below leaves the source
# older than the class file (so only the check can tell), and the next run
# must rebuild the class file from the source: the same output, a sound file.
set -eu
qnsdump="$(dirname "$QUEN")/qnsdump"
export QUEN_SCREEN=headless QUEN_INI="$PWD/quen.ini"
want=$(cat expected.out)
units=$(( $(stat -c %s damaged_class.qns) / 64 ))
root=$(od -An -tu4 -j20 -N4 damaged_class.qns | tr -d ' ')
damage() {  # name, then a command that damages damaged_class.qns
  local name=$1; shift
  "$QUEN" damaged_class.qsf >/dev/null  # a sound file to start from
  "$@"
  touch -d '2000-01-01' damaged_class.qsf
  "$qnsdump" -q damaged_class.qns >before.txt && { echo "$name: qnsdump finds the damaged file sound"; exit 1; }
  out=$("$QUEN" damaged_class.qsf 2>err.txt) || { echo "$name: run failed: $(cat err.txt)"; exit 1; }
  [ "$out" = "$want" ] || { echo "$name: got [$out]"; exit 1; }
  "$qnsdump" -q damaged_class.qns >after.txt || { echo "$name: rebuilt file unsound: $(grep PROBLEM after.txt)"; exit 1; }
}
damage truncated truncate -s 1024 damaged_class.qns
damage "zeroed header" dd if=/dev/zero of=damaged_class.qns bs=64 count=1 conv=notrunc status=none
damage "index page count" sh -c "printf '\\377' | dd of=damaged_class.qns bs=1 seek=$((root * 64 + 7)) conv=notrunc status=none"
damage "end beyond file" sh -c "printf '\\377\\377' | dd of=damaged_class.qns bs=1 seek=8 conv=notrunc status=none"
damage "index root lost" dd if=/dev/zero of=damaged_class.qns bs=1 seek=20 count=4 conv=notrunc status=none
damage "free list into a record" sh -c "printf '\\001' | dd of=damaged_class.qns bs=1 seek=12 conv=notrunc status=none"
# -r packs the class file and reads it back: nothing it holds is lost (an
# up-to-date class file is not read from the source again), the file stays
# sound, and the program is not run.
out=$("$QUEN" -r damaged_class.qsf)
[ -z "$out" ] || { echo "-r ran the program: $out"; exit 1; }
"$qnsdump" -q damaged_class.qns >after.txt || { echo "-r left an unsound file: $(grep PROBLEM after.txt)"; exit 1; }
out=$("$QUEN" damaged_class.qsf 2>err.txt) || { echo "run after -r failed: $(cat err.txt)"; exit 1; }
[ "$out" = "$want" ] || { echo "after -r: got [$out]"; exit 1; }
echo "units $units ok"
