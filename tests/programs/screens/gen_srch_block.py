import sys; sys.path.insert(0, __import__('os').path.dirname(__file__))
from model import *
out = ""
def show(label, lines, message=""):
    global out
    s = Screen()
    s.open(1, 4, 6, 30, "Text")
    for i, l in enumerate(lines):
        s.put(1 + i, 4, l, NORMAL)
    if message:
        s.put(7, 5, message, MESSAGE)
    out += s.dump(label)
show("notfound", ["the cat sat", "concatenate Cat", "a cat, the CAT", "end"], 'Cannot find "dog"')
# Every "cat" of exact case became "dog"; the first "dog" is asked about.
show("ask", ["the dog sat", "condogenate Cat", "a dog, the CAT", "end"], "Replace?")
out += Screen().dump("exit")
sys.stdout.write(out)
