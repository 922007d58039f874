#!/usr/bin/env bash
# A program killed while it appends leaves a whole table: the header counts
# exactly the records the file holds (the appends since its last commit gone
# whole), each record is the one appended under its number, the index holds
# exactly the counted records under their keys, and a later run takes the
# table up where it was left.
set -e
export QUEN_SCREEN=headless
rm -f k.dbf k.ntx
"$QUEN" appender.qsf >app.out 2>app.err &
pid=$!
count() { /usr/bin/python3 -c 'import struct,sys
try: print(struct.unpack("<I", open("k.dbf","rb").read(8)[4:8])[0])
except Exception: print(0)'; }
# Wait for a first commit of what it appended, then kill it half-way to the next.
for i in $(seq 400); do [ "$(count)" -gt 0 ] && break; sleep 0.05; done
[ "$(count)" -gt 0 ] || { kill -9 $pid; echo "no commit seen"; cat app.err; exit 1; }
sleep 0.5
kill -9 $pid
wait $pid 2>/dev/null || true
/usr/bin/python3 -c '
import dbfread, os, struct
head = open("k.dbf", "rb").read(12)
count, hlen, width = struct.unpack("<IHH", head[4:12])
assert count > 0
size = os.path.getsize("k.dbf")
# A kill between the records of a commit and its count leaves records past the
# count, where no reader looks (the next append writes over them).
assert size >= hlen + count * width + 1, ("counted records missing", size, hlen, count, width)
rows = list(dbfread.DBF("k.dbf"))
assert len(rows) == count, (len(rows), count)
for i, r in enumerate(rows, 1):
    assert r["SEQ"] == i and r["ID"] == "K%d" % (1000000 + i * 7919 % 1000003), (i, r)
open("count.txt", "w").write("%d\n" % count)
'
perl -MXBase::Index -e '$i = XBase::Index->new("k.ntx", type => "C") or die XBase::Index->errstr;
  open(C, "count.txt"); $c = <C> + 0; $i->prepare_select; my %seen; my $last = "";
  while (my ($k, $r) = $i->fetch) {
    die "out of order at $k" if $k lt $last; $last = $k;
    die "entry for record $r beyond the count $c" if $r < 1 || $r > $c;
    die "record $r under $k" unless $k eq sprintf("K%d", 1000000 + $r * 7919 % 1000003);
    die "record $r twice" if $seen{$r}++;
  }
  die "index holds " . scalar(keys %seen) . " of $c records" unless keys %seen == $c;'
# A later run appends after the last counted record and finds it by key.
"$QUEN" db_killed.qsf >again.out 2>again.err
[ "$(cat again.out)" = "appended 3 found 4 of 4" ] || { cat again.out again.err; exit 1; }
