# A model of the screen for working out expected dumps from the window rules.
NORMAL, LOW, MEDIUM, HIGH, BOLD, MESSAGE, BORDER, TITLE, SHADOW = 0x7F, 0x7E, 0x79, 0x1E, 0x1F, 0x7E, 0x7F, 0x79, 0x1D
SINGLE = "┌─┐││└─┘├─┤"

class Screen:
    def __init__(self):
        self.ch = [[' '] * 80 for _ in range(25)]
        self.at = [[0x07] * 80 for _ in range(25)]
        self.saved = []
    def put(self, r, c, text, attr):
        for i, t in enumerate(text):
            if 0 <= r < 25 and 0 <= c + i < 80:
                self.ch[r][c + i] = t
                self.at[r][c + i] = attr
    def attr(self, r, c, n, attr):
        for i in range(n):
            if 0 <= r < 25 and 0 <= c + i < 80:
                self.at[r][c + i] = attr
    def dump(self, label):
        out = ["=== dump " + label]
        out += ["".join(row) for row in self.ch]
        out.append("--- attr")
        out += ["".join("%02x" % a for a in row) for row in self.at]
        out.append("=== end")
        return "\n".join(out) + "\n"
    # A window: client area at 0-based (r, c), len x wid, menu rows above it.
    def open(self, r, c, len_, wid, title="", menu=0, shadow=True):
        top, bottom, left, right = r - 1, r + menu + len_, c - 1, c + wid
        rows = range(top, bottom + 1 + (2 if shadow else 0))
        cols = (left, right + 1 + (2 if shadow else 0))
        snap = [(rr, [ (self.ch[rr][cc], self.at[rr][cc]) for cc in range(max(cols[0],0), min(cols[1],80))]) for rr in rows if 0 <= rr < 25]
        self.saved.append((max(cols[0],0), snap))
        f = SINGLE
        self.put(top, left, f[0] + f[1] * wid + f[2], BORDER)
        for rr in range(r, bottom):
            self.put(rr, left, f[3], BORDER)
            self.put(rr, right, f[4], BORDER)
            self.put(rr, c, ' ' * wid, NORMAL)
        self.put(bottom, left, f[5] + f[6] * wid + f[7], BORDER)
        self.put(top, c, '■', BORDER)
        if title:
            t = title[:wid - 4]
            s = c + (wid - len(t)) // 2
            self.put(top, s - 1, ' ' + t + ' ', TITLE)
        if shadow:
            for rr in range(top + 1, bottom + 1):
                self.attr(rr, right + 1, 2, SHADOW)
            self.attr(bottom + 1, c + 1, wid + 2, SHADOW)
    def close(self):
        c0, snap = self.saved.pop()
        for rr, cells in snap:
            for i, (ch, at) in enumerate(cells):
                self.ch[rr][c0 + i] = ch
                self.at[rr][c0 + i] = at
    # A label: (text before &, hot key, after), selected or not.
    def label(self, r, c, text, selected, width=0):
        amp = text.find('&')
        before, hot, after = (text, '', '') if amp < 0 else (text[:amp], text[amp + 1], text[amp + 2:])
        t = BOLD if selected else NORMAL
        h = HIGH if selected else LOW
        self.put(r, c, before, t)
        self.put(r, c + len(before), hot, h)
        self.put(r, c + len(before) + len(hot), after, t)
        n = len(before) + len(hot) + len(after)
        if width > n:
            self.put(r, c + n, ' ' * (width - n), t)
    def bar(self, r, c, wid, items, sel):
        self.put(r, c, ' ' * wid, NORMAL)
        col = 3
        for i, it in enumerate(items):
            self.label(r, c + col, it, i == sel)
            col += len(it.replace('&', '')) + 3
    # A vertical list in a client area at (r, c): items ('' is a separator).
    def vlist(self, r, c, width, items, sel, top=0, rows=None, frame=True):
        rows = rows if rows is not None else len(items)
        for i in range(rows):
            k = top + i
            if k >= len(items):
                self.put(r + i, c, ' ' * width, NORMAL)
            elif items[k] == '':
                self.put(r + i, c, '─' * width, BORDER)
                if frame:
                    self.put(r + i, c - 1, '├', BORDER)
                    self.put(r + i, c + width, '┤', BORDER)
            else:
                self.label(r + i, c, items[k], k == sel, width)
            if frame and (k >= len(items) or items[k] != ''):
                self.put(r + i, c - 1, '│', BORDER)
                self.put(r + i, c + width, '│', BORDER)

# A message box as the system builds it: centred, the text, the buttons
# (label, column from 1, default) on the row length - 2, the first one current.
DOUBLE = "╔═╗║║╚═╝"
SINGLE_BOX = "┌─┐││└─┘"
def button(s, r, c, wid, label, default, selected):
    set_ = DOUBLE if default else SINGLE_BOX
    s.put(r, c, set_[0] + set_[1] * (wid - 2) + set_[2], MEDIUM)
    s.put(r + 1, c, set_[3] + ' ' * (wid - 2) + set_[4], MEDIUM)
    s.put(r + 2, c, set_[5] + set_[6] * (wid - 2) + set_[7], MEDIUM)
    n = len(label.replace('&', ''))
    indent = max((wid - n) // 2 - 2, 0)
    s.label(r + 1, c + 2 + indent, label, selected)

def message_box(s, title, lines, buttons):
    width = max(max(len(l) for l in lines), len(title) + 4, 30)
    length = len(lines) + 4
    r, c = (25 - length) // 2, (80 - width) // 2
    s.open(r, c, length, width, title)
    for i, l in enumerate(lines):
        s.put(r + i, c, l, NORMAL)
    for i, (label, col, default) in enumerate(buttons):
        button(s, r + length - 3, c + col - 1, 10, label, default, i == 0)
    return r, c, length, width

# Fields of a dialog, in client coordinates of a window whose client area
# starts at screen (R0, C0): rows and columns of fields count from 1.
class Dialog:
    def __init__(self, s, r0, c0):
        self.s, self.r0, self.c0 = s, r0, c0
    def at(self, row, col):
        return self.r0 + row - 1, self.c0 + col - 1
    def input(self, row, col, label, value, wid, selected):
        r, c = self.at(row, col)
        self.s.label(r, c, label, selected)
        n = len(label.replace('&', ''))
        entry = wid - n - 1
        self.s.put(r, c + n + 1, (value + ' ' * entry)[:entry], HIGH)
    def check(self, row, col, label, checked, selected, radio=False):
        r, c = self.at(row, col)
        mark = ('(•)' if checked else '( )') if radio else ('[X]' if checked else '[ ]')
        self.s.put(r, c, mark, BOLD if selected else NORMAL)
        self.s.label(r, c + 3, label, selected)
    def group(self, row, col, len_, wid, label):
        r, c = self.at(row, col)
        self.s.put(r, c, '┌' + '─' * (wid - 2) + '┐', MEDIUM)
        for j in range(1, len_ - 1):
            self.s.put(r + j, c, '│', MEDIUM)
            self.s.put(r + j, c + wid - 1, '│', MEDIUM)
        self.s.put(r + len_ - 1, c, '└' + '─' * (wid - 2) + '┘', MEDIUM)
        self.s.label(r, c + 2, label, False)
    def array(self, row, col, width, items, sel, rows):
        r, c = self.at(row, col)
        self.s.vlist(r, c, width, items, sel, 0, rows, frame=False)
    def button(self, row, col, wid, label, default, selected):
        r, c = self.at(row, col)
        button(self.s, r, c, wid, label, default, selected)
    def text(self, row, col, t):
        r, c = self.at(row, col)
        self.s.put(r, c, t, NORMAL)
