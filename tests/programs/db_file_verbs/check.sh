#!/usr/bin/env bash
# The copy made right after the appends holds all five records.
set -e
/usr/bin/python3 -c '
import dbfread
assert [r["NAME"] for r in dbfread.DBF("copy.dbf")] == ["Eve", "Bob", "Dan", "Ann", "Cy"]
'
