# Damage the data class file in two ways; each run must report error 105 for
# it, stop the method there, and leave the file exactly as it was.
set -eu
qnsdump="$(dirname "$QUEN")/qnsdump"
export QUEN_SCREEN=headless QUEN_INI="$PWD/quen.ini"
cp store.qns sound.qns
for damage in "truncate -s 1000 store.qns" "dd if=/dev/zero of=store.qns bs=1 seek=1029 count=4 conv=notrunc status=none"; do
  cp sound.qns store.qns
  sh -c "$damage"
  cp store.qns damaged.qns
  if "$qnsdump" -q store.qns >dump.txt; then echo "qnsdump calls the file sound after: $damage"; exit 1; fi
  "$QUEN" damaged_data.qsf >err.txt 2>&1 || true
  if grep -q "Stock:Pears" err.txt; then echo "the method went on after: $damage"; exit 1; fi
  grep -q "QUEN Error 105" err.txt || { echo "no error 105 after: $damage"; cat err.txt; exit 1; }
  grep -q "STORE.QNS (damaged)" err.txt || { echo "the error does not name the damage: $(cat err.txt)"; exit 1; }
  cmp -s store.qns damaged.qns || { echo "the damaged file was changed after: $damage"; exit 1; }
done
