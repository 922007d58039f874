import sys; sys.path.insert(0, __import__('os').path.dirname(__file__))
from model import *
out = ""
def screen(long_shown, current):
    s = Screen()
    # Len 6 grows to 7: the button (rows 5 to 7) must fit.
    s.open(2, 4, 7, 40, "Input")
    d = Dialog(s, 2, 4)
    d.input(1, 1, "&Date ", "190/6.", 8 + 6, False)
    d.input(2, 1, "&Code ", "abcd", 4 + 6, False)
    d.input(3, 1, "&Long ", long_shown, 5 + 6, current == "long")
    d.input(4, 1, "&Num  ", "-12.5" if current == "num" else "", 6 + 6, current == "num")
    # The only button is the default one: a box of 3 rows, its label from column + 2.
    d.button(5, 2, 2 + 4, "&Ok", True, False)
    return s
# While typing, the value scrolls to keep the cursor (after "h") in view.
out += screen("efgh", "long").dump("scrolled")
# Left, a field shows its value from the start.
out += screen("abcde", "num").dump("filled")
out += Screen().dump("exit")
sys.stdout.write(out)
