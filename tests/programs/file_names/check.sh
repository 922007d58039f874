# What the program left behind, byte for byte.
set -e
python3 - <<'PY'
import os
def data(name):
    with open(name, "rb") as f:
        return f.read()
assert data("dst.txt") == b"short", "copy left a tail of the longer destination"
assert data("src.txt") == b"short"
assert data("src2.txt") == b"second", "a failed rename lost the original"
assert not os.path.exists("made.txt"), "a failed copy created its destination"
assert "LOWER.TXT" in os.listdir(".") and "lower.txt" not in os.listdir("."), "rename did not change the case"
assert data("LOWER.TXT") == b"case\r\n", "rename lost the file"
assert data("Table Two.DBF") == b"table" and data("Table Two.dbt") == b"memo", "table or memo not renamed"
assert not os.path.exists("t.dbf") and not os.path.exists("t.dbt")
assert data("doc.bak") == b"document" and not os.path.exists("doc.txt"), "backup"
assert data("only.bak") == b"x", "backing up a .bak file onto itself lost it"
assert data("readonly.txt") == b"ro", "a read-only file was deleted"
assert not os.path.exists("self.txt"), "File:Del did not delete"
assert data("fresh.txt") == b"", "File:Create did not empty the file"
assert "Brand New.Txt" in os.listdir("."), "a new file is created with its name as written"
assert data("lines.txt") == b"one\r\ntwo\r\n"
PY
