# The files the maps wrote, against records laid out here from the layout rules.
set -e
python3 - <<'PY'
def data(name):
    with open(name, "rb") as f:
        return f.read()
def field(value, width, fill=b" "):
    value = value.encode()[:width]
    return value + fill * (width - len(value))
sdf = b"".join(field(n, 10) + field(p, 5) + b"\r\n" for n, p in [("Ann", "42"), ("Bartholomew Long", "123456"), ("Cy", "7")])
assert data("out.sdf") == sdf, "out.sdf"
fix = b"".join(field(n, 6, b"\0") + field(p, 4, b"\0") for n, p in [("Al", "5"), ("Cleo", "777")])
assert data("out.fix") == fix, "out.fix"
unix = b"".join(field(n, 10) + field(p, 4) + b"\n" for n, p in [("Dee", "9"), ("Ed", "12")])
assert data("out.unix") == unix, "out.unix: one line feed per record"
def dlm(values):
    return b",".join(b'"' + v.encode()[:w] + b'"' for v, w in values) + b"\r\n"
assert data("out.dlm") == dlm([("Jones, Mary Ann", 8), ("1 High St, Leeds", 30), ("12345", 3)]) + dlm([("Lee", 8), ("", 30), ("9", 3)]), "out.dlm"
# The delimited file reads back with Python's csv module as the same values.
import csv, io
rows = list(csv.reader(io.StringIO(data("out.dlm").decode())))
assert rows == [["Jones, M", "1 High St, Leeds", "123"], ["Lee", "", "9"]], rows
assert data("out.rw") == (b"Zed" + b"\0" * 5) * 2, "out.rw"
PY
