# The window as it stands at the dump points: its frame and title, the group
# around the list, the two buttons, and the list's highlight.
set -e
python3 - <<'PY'
dumps, attrs, name, part = {}, {}, None, None
for line in open("actual.dump", encoding="utf-8"):
    line = line.rstrip("\n")
    if line.startswith("=== dump "):
        name, part = line[9:], "text"; dumps[name], attrs[name] = [], []
    elif line.startswith("--- attr"):
        part = "attr"
    elif line.startswith("=== end"):
        name = None
    elif name:
        (dumps if part == "text" else attrs)[name].append(line)
rows = dumps["first"]
top = next(i for i, r in enumerate(rows) if "Select Printer" in r)
left = rows[top].index("\u250c")
def client(r, c, n):  # n cells of the window's client area from row r, column c (from 1)
    return rows[top + r][left + c:left + c + n]
assert "\u2500 Select Printer \u2500" in rows[top], rows[top]
# The group: Row 1 Col 1, six rows, its stored width 22 + 2, the label in its top line.
assert client(1, 1, 24) == "\u250c\u2500Printers" + "\u2500" * 13 + "\u2510", client(1, 1, 24)
assert client(6, 1, 24) == "\u2514" + "\u2500" * 22 + "\u2518"
# The configured lines, stripped at both ends, inside the group.
assert [client(r, 2, 22).rstrip() for r in range(2, 6)] == [
    "Office laser   LPT2", "Serial       COM1", "Screen       SCREEN", "To a file    FILE"]
# Go at Row 1 Col 32 (the first button: the default, a double frame), Cancel at Row 4.
assert client(2, 32, 10) == "\u2551   Go   \u2551", client(2, 32, 10)
assert client(5, 32, 12) == "\u2502  Cancel  \u2502", client(5, 32, 12)
assert rows[top + 7][left] == "\u2514"   # the window is as low as the group
assert rows[top][left + 44] == "\u2510"   # and as wide as Cancel reaches (column 32 + 12 - 1)
def attr(dump, r, c):
    return attrs[dump][top + r][2 * (left + c):2 * (left + c) + 2]
# The highlight: on the first line, then on the second after the move.
assert attr("first", 2, 2) != attr("first", 3, 2)
assert attr("moved", 3, 2) == attr("first", 2, 2) and attr("moved", 2, 2) == attr("first", 3, 2)
# Two tabs from the list: Cancel is the current field (its label highlighted).
assert attr("cancel", 5, 35) != attr("first", 5, 35)
# The line chosen second went to the printer of its last word.
assert open("spool/LPT2.prn", "rb").read() == b"one\r\ntwo\r\n\f"
PY
