#!/usr/bin/env bash
# One station packs the shared table while another appends to it: no record
# of either is lost (the appender takes up the packed table, and nothing is
# written to the old one after the pack copied it), the deleted records are
# gone, and the rebuilt index holds every record in order.
set -e
export QUEN_INI=$PWD/quen.ini QUEN_SCREEN=headless
count() { /usr/bin/python3 -c 'import struct; print(struct.unpack("<I", open("shared.dbf","rb").read(8)[4:8])[0])'; }
"$QUEN" appender.qsf >b.out 2>b.err &
b=$!
for i in $(seq 400); do [ "$(count)" -gt 3000 ] && break; sleep 0.01; done
"$QUEN" packer.qsf >a.out 2>a.err
wait $b
grep -qx "A packed 1" a.out && grep -qx "B done" b.out || { cat a.out a.err b.out b.err; exit 1; }
/usr/bin/python3 -c '
import dbfread
t = dbfread.DBF("shared.dbf")
rows, deleted = list(t), list(t.deleted)
mine = sorted(r["SEQ"] for r in rows if r["STATION"] == "B")
assert mine == list(range(1, 401)), ("appended records", len(mine), mine[:5])
kept = sorted(r["SEQ"] for r in rows + deleted if r["STATION"] == "M")
assert kept == list(range(1, 3001, 2)), ("packed records", len(kept))
assert not deleted, len(deleted)
'
perl -MXBase::Index -e '$i = XBase::Index->new("shared.ntx", type => "C") or die XBase::Index->errstr;
  $i->prepare_select; my ($n, $last) = (0, "");
  while (my ($k, $r) = $i->fetch) { die "out of order at $k" if $k lt $last; $last = $k; $n++ }
  die "index holds $n entries" unless $n == 1900;'
