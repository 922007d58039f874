#!/usr/bin/env bash
# A program killed while it appends leaves a whole table: the header counts
# exactly the records the file holds (the appends since its last commit gone
# whole), each record is the one appended under its number, the index holds
# exactly the counted records under their keys, and a later run takes the
# table up where it was left.
#
# The kill comes as soon as a first commit is seen (the count is written
# last), so nearly a second before the next one; appends made since are held
# and must vanish. A kill during a commit's own writes (a few milliseconds)
# would leave records past the count and the index ahead of it; should it
# fall there on a very busy machine, the run is made again (three in all).
set -e
export QUEN_SCREEN=headless
count() { /usr/bin/python3 -c 'import struct,sys
try: print(struct.unpack("<I", open("k.dbf","rb").read(8)[4:8])[0])
except Exception: print(0)'; }
exact() { /usr/bin/python3 -c 'import os, struct
count, hlen, width = struct.unpack("<IHH", open("k.dbf", "rb").read(12)[4:12])
raise SystemExit(0 if os.path.getsize("k.dbf") == hlen + count * width + 1 else 1)'; }
for attempt in 1 2 3; do
  rm -f k.dbf k.ntx
  "$QUEN" appender.qsf >app.out 2>app.err &
  pid=$!
  for i in $(seq 800); do [ "$(count)" -gt 0 ] && break; sleep 0.02; done
  kill -9 $pid
  wait $pid 2>/dev/null || true
  [ "$(count)" -gt 0 ] || { echo "no commit seen"; cat app.err; exit 1; }
  exact && break
  echo "attempt $attempt: killed during a commit's writes" >&2
done
/usr/bin/python3 -c '
import dbfread, os, struct
head = open("k.dbf", "rb").read(12)
count, hlen, width = struct.unpack("<IHH", head[4:12])
assert count > 0
size = os.path.getsize("k.dbf")
assert size == hlen + count * width + 1, ("bytes past the counted records", size, hlen, count, width)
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
