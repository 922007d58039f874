import sys; sys.path.insert(0, __import__('os').path.dirname(__file__))
from model import *
s = Screen(); out = ""
s.open(1, 1, 3, 20, "U"); s.put(1, 1 + (20 - 10) // 2, "shown text", NORMAL)
s.open(6, 1, 3, 30, "P"); s.put(6, 1, "Warning: disk full", NORMAL)
s.open(11, 1, 3, 30, "B"); s.put(11, 1, "a 3 b {3+ c", NORMAL)
s.open(16, 1, 1, 20, "G"); s.close()
s.open(20, 1, 1, 70, "I")
# The count error, shown while the window's text is first written: the text
# is written in one pass, and the box comes before the text reaches the window.
message_box(s, "QUEN Error 10731", ["Exceeded count"], [("&Ok", 30 // 2 - 4, True)])
out += s.dump("count-box")
s.close(); s.put(20, 1, "x" * 70, NORMAL)
s.put(21, 70, "☺", BORDER)   # the pause marker
out += s.dump("windows")
s = Screen(); out += s.dump("exit")
sys.stdout.write(out)
