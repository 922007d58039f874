# The saved file: every line with CR LF, the tab expanded to column 8, nothing of the older longer file.
set -e
python3 - <<'PY'
import os
names = os.listdir(".")
assert "out.txt" in names and "OUT.txt" not in names, "an existing file is saved under its own name"
want = b"first line\r\n" + b" " * 8 + b"indented\r\nlast without end\r\n"
got = open("out.txt", "rb").read()
assert got == want, got
assert not os.path.exists("other.txt") and not os.path.exists("missing.txt")
PY
