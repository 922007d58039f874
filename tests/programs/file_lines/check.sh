# The files the program wrote, against the bytes made here.
set -e
python3 - <<'PY'
import sys
want = b"".join(b"line %d\r\n" % i for i in range(1, 100001))
got = open("long.txt", "rb").read()
assert got == want, "long.txt differs"
assert open("inter.txt", "rb").read() == b"one\r\ntwo\r\nthree\r\nfour\r\nfive\r\n", "inter.txt differs"
assert open("new.bin", "rb").read() == b"", "new.bin is not empty"
import os
assert not os.path.exists("missing.txt"), "a failed text read created the file"
for name, data in [("crlf.txt", b"crlf one\r\ncrlf two\r\n"), ("lf.txt", b"lf one\nlf two\nno newline")]:
    assert open(name, "rb").read() == data, name + " was changed"
PY
