import sys; sys.path.insert(0, __import__('os').path.dirname(__file__))
from model import *
out = ""
LINES = ["Cannot find method missing:method", "", "Executing: Missing:Method(1)", "", "Method Line 2 of error_box:bad"]
s = Screen()
s.open(1, 1, 5, 40, "Main")
message_box(s, "QUEN Error 745", LINES, [("&Ok", 33 // 2 - 4, True)])
out += s.dump("box")
s.close(); s.put(1, 1, "after first", NORMAL)
message_box(s, "QUEN Error 745", LINES, [("&Ok", 33 // 2 - 4, True)])
out += s.dump("second")
out += Screen().dump("exit")
sys.stdout.write(out)
