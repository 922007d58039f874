#!/usr/bin/env bash
# Four processes in multi-user mode (Multiuser=Yes) share one class file: each
# adds 2,000 entries of its own with Method:Add and deletes every fifth again.
# Afterwards qnsdump must find the file sound, every entry that was not
# deleted must be in the index (none of the deleted ones), and each entry's
# pointer must name the text that was stored under that key (nothing mixed).
#   multiuser.sh QUEN [WRITERS] [COUNT]
set -u
quen=$(readlink -f "$1")
writers=${2:-4}
count=${3:-2000}
qnsdump="$(dirname "$quen")/qnsdump"
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here/sharer.qsf" "$work/"
cd "$work" || exit 1
printf 'Multiuser=Yes\n' >quen.ini
export QUEN_SCREEN=headless QUEN_INI="$work/quen.ini"
pids=()
for w in $(seq 1 "$writers"); do
  timeout 120 "$quen" sharer.qsf "$w" "$count" >"out$w.txt" 2>&1 </dev/null &
  pids+=($!)
done
fail=0
for w in $(seq 1 "$writers"); do
  wait "${pids[$((w - 1))]}" || { echo "writer $w failed: $(head -3 "out$w.txt")"; fail=1; }
  grep -qx "done $w" "out$w.txt" || { echo "writer $w did not finish: $(head -3 "out$w.txt")"; fail=1; }
done
"$qnsdump" shared.qns >dump.txt || { echo "qnsdump: $(grep -m5 PROBLEM dump.txt)"; fail=1; }
# The entries each writer must have left: n = 1..count but the fifth ones it
# deleted (n = 5, 10, ... up to count - 10).
awk -v writers="$writers" -v count="$count" 'BEGIN{
  for (w = 1; w <= writers; w++) for (n = 1; n <= count; n++) {
    gone = (n % 5 == 0 && n <= count - 10)
    print "w" w "n" n > (gone ? "gone.txt" : "want.txt")
  }}'
# Key -> the text its pointer names, both from the dump.
awk '
  function hex(s,   i, v) { v = 0; for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1; return v }
  /^Record [0-9]+ .*: text record/ {
    pos = $2; text = $0; sub(/^[^"]*"/, "", text); sub(/\(X\)"$/, "", text); sub(/^Data:/, "", text)
    texts[pos] = tolower(text)
  }
  /object "data" attribute/ {
    key = $0; sub(/.*attribute "/, "", key); sub(/".*/, "", key)
    ptr = $0; sub(/.*pointer \(/, "", ptr); ptr = substr(ptr, 1, 8)
    keys[key] = hex(ptr)
  }
  END { for (k in keys) print k, (keys[k] in texts ? texts[keys[k]] : "(none)") }' dump.txt | sort >pairs.txt
awk '{print $1}' pairs.txt | sort >have.txt
sort -o want.txt want.txt
sort -o gone.txt gone.txt
missing=$(comm -23 want.txt have.txt | wc -l)
back=$(comm -12 gone.txt have.txt | wc -l)
mixed=$(awk '$1 != $2' pairs.txt | wc -l)
if [ "$missing" != 0 ] || [ "$back" != 0 ] || [ "$mixed" != 0 ]; then
  fail=1
  comm -23 want.txt have.txt | head -5
  awk '$1 != $2' pairs.txt | head -5
fi
echo "multiuser: $writers writers x $count entries, $(wc -l <want.txt) entries checked, $missing lost, $back deleted entries back, $mixed mixed"
exit $fail
