#!/usr/bin/env bash
# An outside reader sees the records as the program last wrote them.
set -e
got=$(/usr/bin/python3 -c '
import dbfread
for r in dbfread.DBF("buf.dbf"):
    print(r["CODE"], r["QTY"], r["PRICE"], r["NOTES"])
')
want="$(printf 'Z1 110 1.5 note 1\nC2 20 2.5 note 2\nC3 35 3.5 note 3\nC4b 1040 4.5 note 4')"
[ "$got" = "$want" ] || { echo "dbfread: $got"; exit 1; }
# And the index another tool walks: the keys in order, each with its record.
got=$(perl -MXBase::Index -e '$i = XBase::Index->new("bufcode.ntx", type => "C") or die XBase::Index->errstr;
  $i->prepare_select; while (($k, $n) = $i->fetch) { print "[$k] $n\n" }')
want="$(printf '[C2  ] 2\n[C3  ] 3\n[C4B ] 4\n[Z1  ] 1')"
[ "$got" = "$want" ] || { echo "index: $got"; exit 1; }
