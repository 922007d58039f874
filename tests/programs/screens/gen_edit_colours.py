import sys; sys.path.insert(0, __import__('os').path.dirname(__file__))
from model import *
out = ""
s = Screen()
s.open(1, 4, 3, 40, "Code")
line = 'Quen:Say("hi" + 12)'
colours = [NORMAL] * 8 + [LOW] + [MEDIUM] * 4 + [NORMAL] + [HIGH] + [NORMAL] + [BOLD] * 2 + [LOW]
for i, ch in enumerate(line):
    s.put(1, 4 + i, ch, colours[i])
s.put(4, 43, "☺", BORDER)
out += s.dump("code")
out += Screen().dump("exit")
sys.stdout.write(out)
