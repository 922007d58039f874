#!/usr/bin/env bash
# An outside reader sees the records as the program last wrote them.
set -e
got=$(/usr/bin/python3 -c '
import dbfread
for r in dbfread.DBF("buf.dbf"):
    print(r["CODE"], r["QTY"], r["PRICE"], r["NOTES"])
')
want="$(printf 'C1b 110 1.5 note 1\nC2 20 2.5 note 2\nC3 35 3.5 note 3\nC4b 1040 4.5 note 4')"
[ "$got" = "$want" ] || { echo "dbfread: $got"; exit 1; }
