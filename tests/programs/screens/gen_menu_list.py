import sys; sys.path.insert(0, __import__('os').path.dirname(__file__))
from model import *
s = Screen(); out = ""
L = ["&Alpha", "Beta", "", "&Gamma", "Delta", "&Epsilon", "Zeta"]
s.open(4, 9, 4, 12, "Pick")
def show(label, sel, top):
    global out
    s.vlist(4, 9, 12, L, sel, top, 4); out += s.dump(label)
show("start", 0, 0); show("beta", 1, 0); show("skip", 3, 0); show("scroll", 4, 1)
show("zeta", 6, 3); show("wrap", 0, 0); show("wrap-up", 6, 3); show("letter", 1, 1)
show("hot", 3, 1); show("hot-alt", 5, 2); show("page-up", 1, 1); show("page-down", 5, 2)
show("first", 0, 0); show("last", 6, 3); show("home", 0, 0)
show("click", 0, 0)   # row 5 col 11 (from 1) is the first visible item
show("dclick", 1, 0)
s.close(); out += s.dump("exit")
sys.stdout.write(out)
