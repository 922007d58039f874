# The prompt at each dump point, and what was (and was not) written.
set -e
python3 - <<'PY'
import os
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
rows = dumps["empty"]
top = next(i for i, r in enumerate(rows) if "Print File" in r)
left = rows[top].index("\u250c")
def client(d, r, c, n):
    return dumps[d][top + r][left + c:left + c + n]
assert "\u2500 Print File \u2500" in rows[top]
# The input at Row 2 Col 2: its label, then the entry area (20 wide) after a blank.
assert client("empty", 2, 2, 14) == "Print to File " and client("empty", 2, 16, 21).strip() == ""
assert client("typed", 2, 16, 21) == " copy.txt            "
assert client("offered", 2, 17, 8) == "copy.txt"          # the last name is offered again
assert client("unsafe", 2, 17, 12) == "../sub/x.txt"
# The buttons on row 4: Go (default: double frame) at column 2, Cancel at column 18, 12 wide.
# Both three rows high (rows 4 to 6).
assert client("empty", 4, 2, 12) == "\u2554" + "\u2550" * 10 + "\u2557"
assert client("empty", 5, 2, 12) == "\u2551    Go    \u2551"
assert client("empty", 6, 18, 12) == "\u2514" + "\u2500" * 10 + "\u2518"
assert client("empty", 5, 18, 12) == "\u2502  Cancel  \u2502"
def attr(d, r, c):
    return attrs[d][top + r][2 * (left + c):2 * (left + c) + 2]
assert attr("cancel", 5, 21) != attr("empty", 5, 21)   # two tabs from the input: Cancel is current
assert open("copy.txt", "rb").read() == open("doc.txt", "rb").read()
assert sorted(os.listdir("sub")) == [".keep"]
assert not os.path.exists("offered.txt")
# (the scratch folder is in /tmp: "../sub" may be anyone's there; what counts is that nothing was written into it)
assert not os.path.exists("never.txt") and not os.path.exists("../sub/x.txt")
PY
