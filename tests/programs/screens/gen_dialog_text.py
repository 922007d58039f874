import sys; sys.path.insert(0, __import__('os').path.dirname(__file__))
from model import *
out = ""
s = Screen()
s.open(2, 4, 5, 30, "Notes")
d = Dialog(s, 2, 4)
d.text(1, 2, "Xfirst")
d.text(2, 2, "second")
d.button(3, 2, 2 + 4, "&Ok", True, False)
out += s.dump("typed")
out += Screen().dump("exit")
sys.stdout.write(out)
