import sys; sys.path.insert(0, __import__('os').path.dirname(__file__))
from model import *
out = ""
def shot(label, title, lines, buttons, current=0):
    global out
    s = Screen()
    r, c, length, width = message_box(s, title, lines, buttons)
    if current:
        # the selection moved: the first button unselected, the current one selected
        for i, (lab, col, default) in enumerate(buttons):
            button(s, r + length - 3, c + col - 1, 10, lab, default, i == current)
    out += s.dump(label)
W = 30
C1, C2 = (W - 20) // 4 + 1, W - 10 - (W - 20) // 4 + 1
shot("ok", "Note", ["Hello"], [("&Ok", W // 2 - 4, True)])
shot("cancel", "Sure", ["Save it?"], [("&Ok", C1, True), ("&Cancel", C2, False)], current=1)
shot("yes", "Sure", ["Go on?"], [("&Yes", C1, True), ("&No", C2, False)])
shot("no", "Sure", ["Delete?"], [("&No", C2, True), ("&Yes", C1, False)])
shot("wide", "A title of exactly forty characters here", ["Wide"], [("&Ok", 44 // 2 - 4, True)])
shot("text", "", ["First line"], [("&Ok", W // 2 - 4, True)])
out += Screen().dump("exit")
sys.stdout.write(out)
