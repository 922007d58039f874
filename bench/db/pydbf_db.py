# The same four jobs with python3-dbf on a dBASE III table. The module keeps
# no index file: the seek and skip jobs build its in-memory index on Id first.
#   pydbf_db.py append|seek|skip|update [N]
import datetime
import sys

import dbf

phase = sys.argv[1]
N = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
if phase == "append":
    t = dbf.Table("bench.dbf", "id C(9); name C(20); qty N(8,0); price N(10,2); day D", dbf_type="db3")
    t.open(mode=dbf.READ_WRITE)
    day = datetime.date(2001, 6, 30)
    for i in range(1, N + 1):
        k = i * 7919 % N
        t.append(("K%d" % (10000000 + k), "Name %d" % i, i, k / 100, day))
    print("appended %d" % len(t))
    t.close()
else:
    t = dbf.Table("bench.dbf")
    t.open(mode=dbf.READ_WRITE)
    if phase == "seek":
        index = t.create_index(lambda r: r.id)
        found = total = 0
        for i in range(1, N + 1):
            hits = index.search(match=("K%d" % (10000000 + i * 7927 % N),))
            if len(hits):
                found += 1
                total += int(hits[0].qty) % 1000
        print("found %d sum %d" % (found, total))
    elif phase == "skip":
        index = t.create_index(lambda r: r.id)
        count = total = 0
        last = ""
        for r in index:
            count += 1
            total += int(r.qty) % 1000
            last = r.id.strip()
        print("walked %d sum %d last %s" % (count, total, last))
    elif phase == "update":
        n = 0
        for r in t:
            with r:
                r.qty = r.qty + 1
            n += 1
        print("updated %d" % n)
    t.close()
