#!/usr/bin/env python3
"""Turns a tmux pane capture with escape sequences (capture-pane -p -e -N)
into the screen dump form of headless mode: the rows as text, then the rows
again as PC attribute bytes (two hex digits per cell), so that the terminal's
screen can be compared cell for cell with the expected dump.

Colours map back from the ANSI numbers the terminal layer writes: 30-37 and
90-97 are the foreground (90-97 with the bright bit 08h), 40-47 and 100-107
the background (100-107 with bit 80h); 38;5;n and 48;5;n with n below 16 are
taken the same way."""
import re
import sys

ANSI_TO_PC = [0, 4, 2, 6, 1, 5, 3, 7]  # ANSI colour number -> PC colour number


def cells(text, width):
    fg, bg = 7, 0
    rows = []
    for line in text.split("\n"):
        chars, attrs = [], []
        i = 0
        while i < len(line):
            m = re.match(r"\x1b\[([0-9;]*)m", line[i:])
            if m:
                params = [int(p) if p else 0 for p in m.group(1).split(";")] if m.group(1) else [0]
                k = 0
                while k < len(params):
                    p = params[k]
                    if p == 0:
                        fg, bg = 7, 0
                    elif 30 <= p <= 37:
                        fg = ANSI_TO_PC[p - 30]
                    elif 90 <= p <= 97:
                        fg = ANSI_TO_PC[p - 90] | 8
                    elif 40 <= p <= 47:
                        bg = ANSI_TO_PC[p - 40]
                    elif 100 <= p <= 107:
                        bg = ANSI_TO_PC[p - 100] | 8
                    elif p == 39:
                        fg = 7
                    elif p == 49:
                        bg = 0
                    elif p in (38, 48) and k + 2 < len(params) and params[k + 1] == 5:
                        n = params[k + 2]
                        if n < 16:
                            v = ANSI_TO_PC[n & 7] | (8 if n >= 8 else 0)
                            if p == 38:
                                fg = v
                            else:
                                bg = v
                        k += 2
                    k += 1
                i += len(m.group(0))
                continue
            if line[i] == "\x1b":  # another sequence: skipped
                m = re.match(r"\x1b\[[0-9;?]*[A-Za-z]", line[i:])
                i += len(m.group(0)) if m else 1
                continue
            chars.append(line[i])
            attrs.append(fg | (bg & 7) << 4 | (0x80 if bg & 8 else 0))
            i += 1
        chars = chars[:width] + [" "] * (width - len(chars))
        attrs = attrs[:width] + [attrs[-1] if attrs else 0x07] * (width - len(attrs))
        rows.append(("".join(chars), "".join("%02x" % a for a in attrs[:width])))
    return rows


def main():
    width = int(sys.argv[1]) if len(sys.argv) > 1 else 80
    height = int(sys.argv[2]) if len(sys.argv) > 2 else 25
    text = sys.stdin.read()
    if text.endswith("\n"):
        text = text[:-1]
    rows = cells(text, width)[:height]
    for chars, _ in rows:
        print(chars)
    print("--- attr")
    for _, attrs in rows:
        print(attrs)


main()
