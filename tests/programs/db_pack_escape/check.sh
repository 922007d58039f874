#!/usr/bin/env bash
# The escaped pack left no work table and changed nothing in the table and
# its index (the copies before and after it are equal; the ones before hold
# all 2000 records and the index all 2000 keys); the packed table reads in
# another tool.
set -e
[ -z "$(ls | grep -i '^q\$')" ] || { ls; exit 1; }
cmp before.dbf after.dbf
cmp before.ntx after.ntx
n=$(perl -MXBase::Index -e '$i = XBase::Index->new("before.ntx", type => "C") or die XBase::Index->errstr;
  $i->prepare_select; $n = 0; while (($k, $r) = $i->fetch) { $n++ } print "$n\n"')
[ "$n" = 2000 ] || { echo "index copied before the pack holds $n"; exit 1; }
/usr/bin/python3 -c '
import dbfread
before = dbfread.DBF("before.dbf")
live, deleted = list(before), list(before.deleted)
assert len(live) == 1999 and [r["NAME"] for r in deleted] == ["Name 5"], (len(live), deleted)
rows = list(dbfread.DBF("t.dbf"))
assert len(rows) == 1999 and [r["NAME"] for r in rows[3:5]] == ["Name 4", "Name 6"], rows[3:5]
'
