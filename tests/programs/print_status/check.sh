# The status window at each dump point; what reached each printer.
set -e
python3 - <<'PY'
dumps, name = {}, None
for line in open("actual.dump", encoding="utf-8"):
    line = line.rstrip("\n")
    if line.startswith("=== dump "):
        name = line[9:]; dumps[name] = []
    elif line.startswith("--- attr") or line.startswith("=== end"):
        name = None
    elif name:
        dumps[name].append(line)
assert list(dumps) == ["l4", "l70", "ff", "exit"], list(dumps)
def window(rows):  # the client rows of the one window: 5 rows of 28 columns
    top = next(i for i, r in enumerate(rows) if "\u250c" in r)
    left = rows[top].index("\u250c")
    assert rows[top][left + 29] == "\u2510" and rows[top + 6][left] == "\u2514", rows[top:top + 7]
    return [r[left + 1:left + 29] for r in rows[top + 1:top + 6]]
for label, device, page, count in (("l4", "LPT1", "   ", "   4"), ("l70", "LPT1", "  1", "  70"),
                                   ("ff", "lpt2", "  1", "   2")):
    w = window(dumps[label])
    assert w[1] == "   Printing to " + device + " " * (13 - len(device)), (label, w[1])
    # "Page:" at column 4, its number (%3.d: nothing for 0) at 9; "Line:" at 16, the count (%4.d) at 21.
    assert w[3] == "   Page:" + page + "    Line:" + count + "    ", (label, w[3])
    assert w[0].strip() == w[2].strip() == w[4].strip() == ""
lines = "".join("line %d\r\n" % i for i in range(1, 71))
assert open("spool/LPT1.prn", "rb").read() == (lines + "\f").encode()
assert open("spool/LPT2.prn", "rb").read() == b"a\r\n\fb\r\n\f"
clicked = open("spool/LPT3.prn", "rb").read()    # stopped a few lines in, the page ejected
assert clicked.endswith(b"\f") and lines.encode().startswith(clicked[:-1]), clicked
assert 3 * len(b"line 1\r\n") <= len(clicked) < len(b"line 1\r\n") * 20, clicked
PY
