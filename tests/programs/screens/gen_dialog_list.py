import sys; sys.path.insert(0, __import__('os').path.dirname(__file__))
from model import *
out = ""
# The window: Row 3, Col 5, 8 x 30: client area from screen (2, 4). The list
# is 10 wide and 3 rows high at row 1, col 2; the default button below it.
def draw(items, sel, top):
    s = Screen()
    s.open(2, 4, 8, 30, "Words")
    r, c = 2 + 1 - 1, 4 + 2 - 1
    s.vlist(r, c, 10, items, sel, top, 3, frame=False)
    Dialog(s, 2, 4).button(5, 2, 8, "&Ok", True, False)
    return s
# Drawn: Next gives cat, dog, eel.
out += draw(["cat", "dog", "eel"], 0, 0).dump("start")
# "g": nothing after cat starts with g among dog, eel; fox and gnu fetched.
L = ["cat", "dog", "eel", "fox", "gnu"]
out += draw(L, 4, 2).dump("letter")
# Down on gnu: Next gives nothing; the selection stays (no wrap).
out += draw(L, 4, 2).dump("end")
# PgUp: three up, to dog; the view follows the selection.
out += draw(L, 1, 1).dump("pgup")
# Up to cat, up again: Prev gives bee, put in front and selected.
L = ["bee"] + L
out += draw(L, 0, 0).dump("prev")
# Ctrl-PgUp: Prev gives ant, then nothing.
L = ["ant"] + L
out += draw(L, 0, 0).dump("first")
out += Screen().dump("exit")
sys.stdout.write(out)
