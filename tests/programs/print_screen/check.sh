# The text rows of each screen dump: what the print window shows at each wait.
set -e
python3 - <<'PY'
dumps, name = {}, None
for line in open("actual.dump", encoding="utf-8"):
    line = line.rstrip("\n")
    if line.startswith("=== dump "):
        name, dumps[line[9:]] = line[9:], []
    elif line.startswith("--- attr") or line.startswith("=== end"):
        name = None
    elif name:
        dumps[name].append(line)
def inner(rows):  # the window's client rows, between its side frames
    return [r[1:-1].rstrip() for r in rows if r.startswith("\u2502")]
p1, p2, p3, q1 = (inner(dumps[k]) for k in ("p1", "p2", "p3", "q1"))
assert len(p1) == 20, len(p1)
assert p1[:4] == ["l1", "l2", "l3", "l4\u2640"] and not any(p1[4:]), p1   # waits at the form feed
assert "l24" in p2 and "l25" not in p2 and "l4\u2640" not in p2, p2        # then after 20 more lines
assert "l25" in p3, p3                                                  # and after the last page
assert q1[:4] == p1[:4] and not any(q1[4:]), q1
assert "q1" in dumps and list(dumps).index("q1") == len(dumps) - 2, list(dumps)  # no wait after Escape
rows = dumps["p1"]
top = next(i for i, r in enumerate(rows) if r.startswith("\u250c"))
assert top == 25 - 22 and len(rows[top]) == 80, (top, rows[top])          # bottom right, 80 wide
PY
