#!/usr/bin/env bash
# The status window as dumped while it waits for its key: the title, the two
# cache blocks at rows 1 and 13, the allocator's block and the four counters
# at column 26, every ratio 0 right after Quen:StatusClear. The allocator's
# own figures depend on the build and are not compared.
set -u
[ "$(cat actual.out)" = "$(printf 'status 1\nafter the window')" ] || { echo "stdout: $(cat actual.out)"; exit 1; }
# The client rows of the window: the text between its two borders.
sed -n '/^=== dump status/,/^--- attr/p' actual.dump | grep '│' | sed -E 's/^[^│]*│(.*)│[^│]*$/\1/' >rows.txt
grep -q 'QUEN STATUS INFO' actual.dump || { echo "no title"; exit 1; }
[ "$(wc -l <rows.txt)" = 23 ] || { echo "window rows: $(wc -l <rows.txt)"; exit 1; }
row() { sed -n "${1}p" rows.txt | cut -c"$2"-"$3" | sed 's/ *$//'; }
expect() {  # row, first column, last column, text
  got=$(row "$1" "$2" "$3")
  [ "$got" = "$4" ] || { echo "row $1 col $2: [$got], want [$4]"; exit 1; }
}
expect 1 5 16 "RECORD CACHE"
expect 1 30 41 "MALLOC STATS"
expect 2 1 13 " Max Buffers:"
expect 3 1 14 " Percent Used:"
expect 5 1 25 " Hits:         0"
expect 7 1 25 " Hit Ratio:    0%"
expect 9 1 25 " Hash Crashes: 0"
expect 10 1 25 " Hash Firsts:  0"
expect 11 1 25 " Hash Ratio:   0%"
expect 13 5 16 "STRING CACHE"
expect 19 1 25 " Hit Ratio:    0%"
expect 23 1 25 " Hash Ratio:   0%"
expect 19 30 39 "MISC STATS"
expect 20 26 55 "File Reads            0"
expect 21 26 55 "File Writes           0"
expect 22 26 55 "Quen Flushes          0"
expect 23 26 55 "NDEL Count            0"
expect 2 26 44 "Far Malloc Buffers"
