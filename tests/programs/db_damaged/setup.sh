#!/usr/bin/env bash
# Damaged and foreign files, made from one sound table of two records; their
# sums are kept so that check.sh can see none of them was changed.
set -e
/usr/bin/python3 - <<'X'
import struct
def table(version=3, count=2, width=None, records=2, memo=False):
    fields = [(b"NAME", b"C", 5), (b"NOTES", b"M", 10)] if memo else [(b"NAME", b"C", 5)]
    w = 1 + sum(f[2] for f in fields)
    h = struct.pack("<B3BIHH20x", version, 92, 1, 1, count, 32 * len(fields) + 33, width or w)
    for name, t, n in fields:
        h += name.ljust(11, b"\0") + t + b"\0" * 4 + bytes([n, 0]) + b"\0" * 14
    h += b"\r"
    rows = [b" Ann  " + (b"         1" if memo else b""), b" Bob  " + (b"        99" if memo else b"")]
    return h + b"".join(rows[:records]) + b"\x1a"
open("dbase4.dbf", "wb").write(table(version=0x8B))
open("foxpro.dbf", "wb").write(table(version=0x30))
open("short.dbf", "wb").write(table(count=5))
open("width.dbf", "wb").write(table(width=9))
open("cut.dbf", "wb").write(table()[:20])
open("memo.dbf", "wb").write(table(version=0x83, memo=True))
# The memo file: block 1 holds a memo without its end byte, cut by the end
# of the file; record 2 names block 99, past the end.
open("memo.dbt", "wb").write(struct.pack("<I", 2) + b"\0" * 508 + b"cut short")
open("negmemo.dbf", "wb").write(table(version=0x83, memo=True).replace(b"         1", b"        -5").replace(b"        99", b"         0"))
open("negmemo.dbt", "wb").write(struct.pack("<I", 2) + b"\0" * 508 + b"block one\x1a\x1a")
open("nomemo.dbf", "wb").write(table(version=0x83, memo=True))
open("good.dbf", "wb").write(table())
ntx = lambda width, sig=6: struct.pack("<HHIIHHHHH", sig, 0, 1024, 0, width + 8, width, 0, 2, 1).ljust(1024, b"\0") + b"\0" * 1024
open("wide.ntx", "wb").write(ntx(5))
open("badsig.ntx", "wb").write(ntx(5, sig=99))
open("huge.ntx", "wb").write(ntx(300))
X
md5sum *.dbf *.dbt *.ntx >sums
