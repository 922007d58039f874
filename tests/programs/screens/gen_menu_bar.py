import sys; sys.path.insert(0, __import__('os').path.dirname(__file__))
from model import *
s = Screen(); out = ""
BAR = ["&File", "&Edit"]
FILE = ["&Open", "&Save", "", "E&xit"]
EDIT = ["&Copy", "&Paste"]
s.open(2, 4, 10, 40, "Main", menu=1)
s.bar(2, 4, 40, BAR, 0); out += s.dump("start")
s.open(4, 7, 4, 4); s.vlist(4, 7, 4, FILE, 0); out += s.dump("file")
s.vlist(4, 7, 4, FILE, 1); out += s.dump("file-save")
s.close(); s.bar(2, 4, 40, BAR, 1); s.open(4, 14, 2, 5); s.vlist(4, 14, 5, EDIT, 0); out += s.dump("edit")
s.close(); out += s.dump("bar-edit")
s.bar(2, 4, 40, BAR, 0); s.open(4, 7, 4, 4); s.vlist(4, 7, 4, FILE, 1); out += s.dump("file-again")
s.close(); s.put(3, 4, "did save", NORMAL); out += s.dump("saved")
s.bar(2, 4, 40, BAR, 1); s.open(4, 14, 2, 5); s.vlist(4, 14, 5, EDIT, 1); out += s.dump("edit-paste")
s.close(); s.bar(2, 4, 40, BAR, 0); s.open(4, 7, 4, 4); s.vlist(4, 7, 4, FILE, 1); out += s.dump("moved")
s.close(); s.bar(2, 4, 40, BAR, -1); s.put(4, 4, "menu ended", NORMAL); out += s.dump("ended")
s.close(); out += s.dump("exit")
sys.stdout.write(out)
