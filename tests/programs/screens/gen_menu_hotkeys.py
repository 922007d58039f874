import sys; sys.path.insert(0, __import__('os').path.dirname(__file__))
from model import *
s = Screen(); out = ""
BAR = ["&Search", "&Tools"]
s.open(2, 4, 6, 40, "Keys", menu=1)
s.bar(2, 4, 40, BAR, 0); out += s.dump("start"); out += s.dump("ran")
s.open(4, 7, 1, 4); s.vlist(4, 7, 4, ["&Find"], 0); out += s.dump("search")
s.close(); out += s.dump("ran-from-box")
s.close(); out += s.dump("exit")
sys.stdout.write(out)
