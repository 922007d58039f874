import sys; sys.path.insert(0, __import__('os').path.dirname(__file__))
from model import *
out = ""
COLOURS = ["red", "green", "blue"]
# The window: Row 3, Col 5, 14 x 50: client area from screen (2, 4).
def draw(name, age, member, pick, small, large, current, note=False, array_sel=False):
    s = Screen()
    s.open(2, 4, 14, 50, "Person")
    d = Dialog(s, 2, 4)
    d.input(1, 1, "&Name ", name, 18, current == "name")
    d.input(2, 1, "&Age  ", age, 10, current == "age")
    d.check(3, 1, "&Member", member, current == "member")
    d.group(5, 2, 5, 14, "Colour")
    d.array(6, 3, 12, COLOURS, pick if array_sel else -1, 3)
    d.check(5, 20, "&Small", small, current == "small", radio=True)
    d.check(6, 20, "&Large", large, current == "large", radio=True)
    if note:
        d.text(8, 20, "Reset done")
    d.button(10, 2, 12, "  &Save  ", True, current == "save")
    d.button(10, 14, 10, "&Reset", False, current == "reset")
    d.button(10, 26, 10, "&Cancel", False, current == "cancel")
    return s
out += draw("Ann", "7", False, 0, False, False, "name").dump("start")
out += draw("Anne", "7", False, 0, False, False, "age").dump("age")
out += draw("Anne", "13", False, 0, False, False, "age").dump("refused")
out += draw("Anne", "42", False, 0, False, False, "member").dump("member")
out += draw("Anne", "42", True, 0, False, False, "member").dump("checked")
out += draw("Anne", "42", True, 1, False, False, "array", array_sel=True).dump("array")
out += draw("Anne", "42", True, 1, False, True, "large").dump("large")
out += draw("Anne", "42", True, 1, False, True, "array", array_sel=True).dump("back")
out += draw("Anne", "42", True, 1, False, True, "reset", note=True).dump("reset")
out += draw("Anne", "42", False, 0, False, False, "name").dump("second")
out += draw("Anne", "42", False, 0, False, False, "name").dump("third")
out += draw("Anne", "42", True, 0, False, False, "member").dump("clicked")
out += Screen().dump("exit")
sys.stdout.write(out)
