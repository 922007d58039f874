#!/usr/bin/env bash
# No work table is left; the packed table and its memos read in another tool.
set -e
[ -z "$(ls | grep -i '^q\$')" ] || { ls; exit 1; }
/usr/bin/python3 -c '
import dbfread
rows = list(dbfread.DBF("t.dbf"))
assert len(rows) == 301, len(rows)
assert rows[300]["CUSTOMERNA"] == "Appended" and rows[300]["NOTES"] == "memo 9", rows[300]
for i, r in enumerate(rows[:300]):
    n = 2 * i + 1
    assert r["CUSTOMERNA"] == "Name %d" % (1000 + n) and r["NOTES"] == "memo %d" % n, r
'
# The memo file holds the 301 memos of one block each, after its first block.
[ "$(stat -c %s t.dbt)" = $((302 * 512)) ]
