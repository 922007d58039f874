import sys; sys.path.insert(0, __import__('os').path.dirname(__file__))
from model import *
s = Screen(); out = ""
s.open(1, 1, 3, 30, "Outer")
s.open(7, 9, 4, 30, "Bar", menu=1); s.bar(7, 9, 30, ["&Window"], 0); out += s.dump("bar")
s.open(9, 12, 1, 6); s.vlist(9, 12, 6, ["&Delete"], 0); out += s.dump("open")
s.close(); s.close(); s.put(1, 1, "after bar", NORMAL)
s.open(13, 9, 2, 20, "List"); s.vlist(13, 9, 20, ["&Close me", "&Stay"], 0); out += s.dump("list")
s.close(); s.put(2, 1, "after list", NORMAL); s.put(4, 30, "☺", BORDER); out += s.dump("end")
s.close(); out += s.dump("exit")
sys.stdout.write(out)
