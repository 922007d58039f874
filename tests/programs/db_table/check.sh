#!/usr/bin/env bash
# Outside readers of the packed table and its indexes: the three live records
# in both index orders.
set -e
got=$(/usr/bin/python3 -c '
import dbfread
for r in dbfread.DBF("cust.dbf"):
    print(r["CUSTOMERNA"], r["AMOUNT"], r["SINCE"], r["PAID"], r["NOTES"])
')
want="$(printf ' None None None None\nAdams 7.0 None False None\nZeta 300.0 None False None')"
[ "$got" = "$want" ] || { echo "dbfread: $got"; exit 1; }
for x in custname custamt; do
  perl -MXBase::Index -e '$i = XBase::Index->new($ARGV[0], type => "C") or die XBase::Index->errstr;
    $i->prepare_select; while (($k, $n) = $i->fetch) { print "[$k] $n\n" }' $x.ntx
done >ntx.txt
cat >ntx.want <<'X'
[            ] 1
[ADAMS       ] 2
[ZETA        ] 3
[    0.00            ] 1
[    7.00ADAMS       ] 2
[  300.00ZETA        ] 3
X
diff ntx.want ntx.txt
