import sys; sys.path.insert(0, __import__('os').path.dirname(__file__))
from model import *
out = ""
A = ["Class Pick", "alpha", "beta", "delta", "gamma"]
s = Screen()
s.open(4, 9, 3, 11, "Methods"); s.vlist(4, 9, 11, A, 1, 0, 3); out += s.dump("pick")
s.vlist(4, 9, 11, A, 3, 1, 3); out += s.dump("scrolled")
s.close()
s.open(9, 34, 5, 10); s.vlist(9, 34, 10, A, 4, 0, 5); out += s.dump("all")
s.close()
s.open(10, 34, 2, 10, "Esc"); s.vlist(10, 34, 10, A, 0, 0, 2); out += s.dump("esc")
s.close(); out += s.dump("exit")
sys.stdout.write(out)
