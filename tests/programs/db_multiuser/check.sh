#!/usr/bin/env bash
# Two stations append to one table at the same time: every record of each
# arrives once, with its memo, and the index holds every record in order.
set -e
export QUEN_INI=$PWD/quen.ini QUEN_SCREEN=headless
"$QUEN" station.qsf A >a.out 2>a.err &
a=$!
"$QUEN" station.qsf B >b.out 2>b.err &
b=$!
wait $a
wait $b
grep -qx "A done" a.out && grep -qx "B done" b.out || { cat a.err b.err; exit 1; }
/usr/bin/python3 -c '
import dbfread
rows = list(dbfread.DBF("shared.dbf"))
assert len(rows) == 4001, len(rows)
assert (rows[0]["STATION"], rows[0]["SEQ"]) == ("0", 3), rows[0]
for st in "AB":
    mine = [r for r in rows if r["STATION"] == st]
    assert sorted(r["SEQ"] for r in mine) == list(range(1, 2001)), st
    for r in mine:
        want = "memo of %s%d" % (st, r["SEQ"]) if r["SEQ"] % 10 == 0 else None
        assert r["NOTES"] == want, (r, want)
'
perl -MXBase::Index -e '$i = XBase::Index->new("shared.ntx", type => "C") or die XBase::Index->errstr;
  $i->prepare_select; my ($n, $last) = (0, "");
  while (my ($k, $r) = $i->fetch) { die "out of order at $k" if $k lt $last; $last = $k; $n++ }
  die "index holds $n entries" unless $n == 4001;'
