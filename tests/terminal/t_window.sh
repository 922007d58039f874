#!/usr/bin/env bash
# A framed window on a real terminal: its frame in box-drawing glyphs with the
# close box, the centred title, the text written into it, the message line and
# the pause marker; a key ends the pause and the program, and the terminal
# comes back.
dir=$(mktemp -d)
trap 'cleanup; rm -rf "$dir"' EXIT
cat >"$dir/twn.qsf" <<'EOF'
Twn:Start
  Win:Add("Terminal window", 4, 10, 3, 40)
  Quen:Say("text in the window")
  Win:Msg("press a key")
  Win:Pause(0)
EOF
start_quen "$dir" twn.qsf
wait_for "Terminal window" || exit 1
out=$(screen)
# Client area at row 4, column 10 (from 1): the top frame line is row 3 and
# starts at column 9 with the corner and the close box.
line() { echo "$out" | sed -n "${1}p"; }
top=$(line 3)
echo "$top" | grep -q '^        ┌■' || { echo "frame corner and close box missing: [$top]"; echo "$out"; exit 1; }
echo "$top" | grep -qF "─ Terminal window ─" || { echo "title not in the top line"; echo "$out"; exit 1; }
echo "$top" | grep -qE "┐$|┐ *$" || { echo "top right corner missing"; echo "$out"; exit 1; }
line 4 | grep -qF "│text in the window" || { echo "text not in the window"; echo "$out"; exit 1; }
line 7 | grep -qF "└─press a key" || { echo "message line missing"; echo "$out"; exit 1; }
line 7 | grep -qF "☺┘" || { echo "pause marker missing"; echo "$out"; exit 1; }
keys Enter
wait_for "__EXIT=0" 10 || exit 1
screen | grep -qF "Terminal window" && { echo "window left on the normal screen"; screen; exit 1; }
exit 0
