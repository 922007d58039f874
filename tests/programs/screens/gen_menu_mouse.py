import sys; sys.path.insert(0, __import__('os').path.dirname(__file__))
from model import *
s = Screen(); out = ""
BAR = ["&File", "&Edit"]
s.open(2, 4, 6, 40, "Mouse", menu=1)
s.bar(2, 4, 40, BAR, 1); s.open(4, 14, 2, 5); s.vlist(4, 14, 5, ["&Copy", "&Paste"], 0); out += s.dump("edit")
s.close(); out += s.dump("chosen")
s.bar(2, 4, 40, BAR, 0); s.open(4, 7, 2, 4); s.vlist(4, 7, 4, ["&Open", "&Save"], 0); out += s.dump("file")
s.close(); out += s.dump("outside")
s.close(); out += s.dump("exit")
sys.stdout.write(out)
