#!/usr/bin/env bash
# Tables with memos written by outside tools, for the program to read.
set -e
/usr/bin/python3 -c "
import dbf, datetime
t = dbf.Table('pyt.dbf', 'name C(15); qty N(6,1); born D; ok L; notes M', dbf_type='db3')
t.open(mode=dbf.READ_WRITE)
t.append(('Ann', 1.5, datetime.date(2001, 2, 3), True, 'hello memo'))
t.append(('Bob', -20, None, False, 'line one\r\nline two'))
t.close()
"
perl -MXBase -e '
$t = XBase->create(name => "plt.dbf", field_names => ["NAME", "QTY", "BORN", "OK", "NOTES"],
  field_types => ["C", "N", "D", "L", "M"], field_lengths => [15, 6, 8, 1, 10],
  field_decimals => [0, 1, 0, 0, 0]) or die XBase->errstr;
$t->set_record(0, "Cy", 3.5, "19991231", 1, "perl memo");
$t->set_record(1, "Di", 0, "", 0, "");
$t->close;'
