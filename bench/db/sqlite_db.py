# The same four jobs in SQLite (one table, one index), through /usr/bin/python3's sqlite3.
#   sqlite_db.py append|seek|skip|update [N]
import sqlite3
import sys

phase = sys.argv[1]
N = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
db = sqlite3.connect("bench.sqlite")
if phase == "append":
    db.execute("drop table if exists item")
    db.execute("create table item (id text, name text, qty integer, price real, day text)")
    db.execute("create index item_id on item (id)")
    with db:
        for i in range(1, N + 1):
            k = i * 7919 % N
            db.execute("insert into item values (?, ?, ?, ?, ?)",
                       ("K%d" % (10000000 + k), "Name %d" % i, i, k / 100, "20010630"))
    print("appended %d" % db.execute("select count(*) from item").fetchone()[0])
elif phase == "seek":
    found = total = 0
    for i in range(1, N + 1):
        row = db.execute("select rowid, qty from item where id = ? order by rowid limit 1",
                         ("K%d" % (10000000 + i * 7927 % N),)).fetchone()
        if row:
            found += 1
            total += row[1] % 1000
    print("found %d sum %d" % (found, total))
elif phase == "skip":
    count = total = 0
    last = ""
    for row in db.execute("select id, qty from item order by id, rowid"):
        count += 1
        total += row[1] % 1000
        last = row[0]
    print("walked %d sum %d last %s" % (count, total, last))
elif phase == "update":
    n = 0
    with db:
        for (rowid,) in db.execute("select rowid from item order by rowid").fetchall():
            db.execute("update item set qty = qty + 1 where rowid = ?", (rowid,))
            n += 1
    print("updated %d" % n)
