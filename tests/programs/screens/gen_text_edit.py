import sys; sys.path.insert(0, __import__('os').path.dirname(__file__))
from model import *
out = ""
lines = ["line %d" % i for i in range(1, 31)]
def show(label, top):
    global out
    s = Screen()
    s.open(1, 4, 10, 30, "Edit")
    for r in range(10):
        L = top + r
        if L < len(lines):
            s.put(1 + r, 4, lines[L][:30], NORMAL)
    out += s.dump(label)
show("start", 0)
lines[0] = "Xline 1"; show("typed", 0)
lines[0] = "XYline 1"; show("over", 0)
show("down", 1)
show("bottom", 20)
lines.insert(29, ""); show("inserted", 20)
lines[29] = "one two three four five six"; lines.insert(30, "seven"); show("wrapped", 21)
del lines[30]; show("deleted", 21)
show("up", 20)
show("top", 0)
s = Screen(); s.open(13, 4, 1, 20, "Over"); s.put(13, 4, "XYcdef", NORMAL); out += s.dump("overwrite")
out += Screen().dump("exit")
sys.stdout.write(out)
