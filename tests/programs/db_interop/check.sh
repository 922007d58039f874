#!/usr/bin/env bash
# The table written here, read by four outside tools: names, numbers (one too
# wide, written as asterisks), dates, logicals and memos exactly.
set -e
memo=$(/usr/bin/python3 -c 'print("\r\n".join("a longer line of the memo number %d" % i for i in range(1, 61)), end="")')
export memo
/usr/bin/python3 -c '
import os, dbfread, dbf
want = [("Eve", -3.26, "1999-12-31", True, os.environ["memo"]),
        ("Fay", 12345.0, None, False, "a string memo"),
        ("Gus", None, None, False, None)]
got = [(r["NAME"], r["QTY"], r["BORN"] and r["BORN"].isoformat(), r["OK"], r["NOTES"])
       for r in dbfread.DBF("qt.dbf")]
assert got == want, ("dbfread", got)
t = dbf.Table("qt.dbf"); t.open()
got = [(r.name.rstrip(), r.qty, r.born and r.born.isoformat(), r.ok, r.notes or None) for r in t]
assert got == want, ("dbf", got)
'
perl -MXBase -e '$t = XBase->new("qt.dbf") or die XBase->errstr;
  for $i (0 .. $t->last_record) { print join("|", $t->get_record($i)), "\n" }' >xbase.txt
printf '0|Eve|-3.26|19991231|1|%s\n0|Fay|12345||0|a string memo\n0|Gus|||0|\n' "$memo" >xbase.want
cmp xbase.want xbase.txt
dbview -b qt.dbf >dbview.txt
cat >dbview.want <<'X'
Eve            :   -3.26:19991231:T:         3:
Fay            :12345.00:        :F:         2:
Gus            :********:        :F:          :
X
diff dbview.want dbview.txt
