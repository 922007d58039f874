import sys; sys.path.insert(0, __import__('os').path.dirname(__file__))
from model import *
out = ""
# The window: Row 3, Col 5, 10 x 40: client area from screen (2, 4).
def draw(current, rebuilt=False, blue=False, size="", note=False):
    s = Screen()
    s.open(2, 4, 10, 40, "Options")
    d = Dialog(s, 2, 4)
    if not rebuilt:
        d.check(2, 2, "&Fast", current == "fast_checked", current in ("fast", "fast_checked"))
        d.check(3, 2, "&Safe", False, current == "safe")
    else:
        # The text after the definitions stands at the marker "opts".
        d.text(1, 2, "Pick a colour")
        # Placed from the marker: Red at row 2, Blue stacks below it at the
        # column of the previous field, the input field below Blue; its
        # width is 4 + the label's 5 + 1.
        d.check(2, 2, "&Red", False, current == "red", radio=True)
        d.check(3, 2, "&Blue", blue, current == "blue", radio=True)
        d.input(4, 2, "S&ize ", size, 10, current == "size")
    if note:
        d.text(6, 24, "noted")
    d.button(7, 2, 10, "&More", False, current == "more")
    d.button(7, 14, 8, "&Ok", True, current == "ok")
    return s
out += draw("fast").dump("start")
# Space on Fast: its action rebuilds the part; the first new field is current.
out += draw("red", rebuilt=True).dump("rebuilt")
out += draw("blue", rebuilt=True, blue=True).dump("blue")
out += draw("more", rebuilt=True, blue=True, size="12").dump("size")
# More writes a plain text at "note": the fields stay as they are.
out += draw("more", rebuilt=True, blue=True, size="12", note=True).dump("note")
out += Screen().dump("exit")
sys.stdout.write(out)
