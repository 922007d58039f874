#!/usr/bin/env bash
# The lines after the program's output, in the order of the status window:
# both cache blocks "Cache is OFF", the allocator's block, the four counters
# (counted since Quen:StatusClear: its flush and the final one, the writes of
# both), the prompt. The allocation report may follow; it is not compared.
# Without the setting nothing follows the program's output.
set -u
fail() { echo "$1"; sed -n 1,40p actual.out; exit 1; }
n=$(grep -n '^Press Enter to continue \. \. \.$' actual.out | head -1 | cut -d: -f1)
[ -n "$n" ] || fail "no prompt"
head -n "$n" actual.out >status.txt
[ "$(sed -n 1p status.txt)" = ran ] || fail "program output not first"
[ "$(sed -n 2,4p status.txt)" = "$(printf 'Cache is OFF\nCache is OFF\nMALLOC STATS')" ] || fail "cache blocks"
# The allocator's sixteen lines (three of them blank), each in its format.
i=5
for f in 'Far Malloc Buffers   [0-9]+ ' 'Far Malloc Size      [0-9]+K' 'Original Far Heap    [0-9]+K' \
  'Current Far Heap     -?[0-9]+K' '' 'Near Malloc Buffers  [0-9]+ ' 'Near Malloc Size     [0-9]+K' \
  'Original Near Heap   [0-9]+K' 'Current Near Heap    -?[0-9]+K' '' 'Most Far Heap Used   [0-9]+K' \
  'Most Near Heap Used  [0-9]+K' 'Most Stack Used      [0-9]+K ' '' 'Predicted Core left  -?[0-9]+K' \
  'Farcoreleft Function [0-9]+K'; do
  line=$(sed -n "${i}p" status.txt)
  [[ "$line" =~ ^$f$ ]] || fail "line $i: [$line], want /$f/"
  i=$((i + 1))
done
[ "$(sed -n 21p status.txt)" = "MISC STATS" ] || fail "no MISC STATS at line 21"
[[ "$(sed -n 22p status.txt)" =~ ^File\ Reads\ {12}[0-9]+$ ]] || fail "file reads"
writes=$(sed -n 23p status.txt | sed -n 's/^File Writes \{11\}\([0-9]*\)$/\1/p')
[ -n "$writes" ] && [ "$writes" -gt 0 ] || fail "file writes [$(sed -n 23p status.txt)]"
[ "$(sed -n 24,25p status.txt)" = "$(printf 'Quen Flushes          2\nNDEL Count            0')" ] || fail "flush counters"
[ "$n" = 26 ] || fail "prompt at line $n, want 26"
# Without the setting: the program's output alone.
printf 'Mem Status=No\n' >quen.ini
rm -f data.qns
out=$(QUEN_SCREEN=headless QUEN_INI="$PWD/quen.ini" "$QUEN" status_exit.qsf 2>&1)
[ "$out" = ran ] || { echo "without the setting: [$out]"; exit 1; }
