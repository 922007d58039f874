#!/usr/bin/env bash
# Four processes in multi-user mode (Multiuser=Yes) share one class file: each
# adds 2,000 entries of its own with Method:Add and deletes every fifth again.
# Meanwhile further writers are killed with SIGKILL at random moments, one
# after another, each saying every entry it has added. Afterwards qnsdump
# must find the file sound, every entry that was not deleted must be in the
# index (none of the deleted ones, also of the killed writers up to the last
# entry each said), and each entry's pointer must name the text that was
# stored under that key (nothing mixed).
#   multiuser.sh QUEN [WRITERS] [COUNT] [KILLED]
set -u
quen=$(readlink -f "$1")
writers=${2:-4}
count=${3:-2000}
killed=${4:-5}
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
# The killed writers: numbers 101, 102, ...; each runs until killed after
# 30 to 250 ms (the others are still writing).
export ASAN_OPTIONS="${ASAN_OPTIONS:-}${ASAN_OPTIONS:+:}verify_asan_link_order=0"
RANDOM=${MU_SEED:-$$}
for k in $(seq 1 "$killed"); do
  v=$((100 + k))
  stdbuf -oL "$quen" sharer.qsf "$v" 30000 1 >"victim$v.txt" 2>&1 </dev/null &
  vp=$!
  sleep "0.$(printf '%03d' $(( 30 + RANDOM % 220 )))"
  kill -9 "$vp" 2>/dev/null
  wait "$vp" 2>/dev/null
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
# A killed writer's entries up to the last one it said; the fifth ones of
# those deleted before that (the delete of n follows the say of n + 10).
for k in $(seq 1 "$killed"); do
  v=$((100 + k))
  last=$(awk '/^added /{n=$2} END{print n+0}' "victim$v.txt")
  awk -v w="$v" -v last="$last" 'BEGIN{
    for (n = 1; n <= last; n++) {
      if (n % 5 == 0 && n + 10 == last) continue  # its delete may or may not have come
      gone = (n % 5 == 0 && n + 10 < last)
      print "w" w "n" n >> (gone ? "gone.txt" : "want.txt")
    }}'
done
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
# A process that has read an entry sees the change another one makes to it
# (and the entry the other adds while it waits).
cp "$here/watcher.qsf" .
"$quen" watcher.qsf init >/dev/null 2>&1 </dev/null
stdbuf -oL "$quen" watcher.qsf watch >watch.txt 2>&1 </dev/null &
wp=$!
for i in $(seq 1 100); do [ -s watch.txt ] && break; sleep 0.05; done
"$quen" watcher.qsf change >/dev/null 2>&1 </dev/null
wait "$wp"
if [ "$(cat watch.txt)" != "$(printf 'Data:X(Old)\nData:X(New)')" ]; then
  echo "the watcher saw: $(cat watch.txt | tr '\n' ' ')"
  fail=1
fi
echo "multiuser: $writers writers x $count entries and $killed writers killed, $(wc -l <want.txt) entries checked, $missing lost, $back deleted entries back, $mixed mixed"
exit $fail
