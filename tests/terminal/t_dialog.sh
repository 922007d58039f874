#!/usr/bin/env bash
# A dialog on a real terminal: typing into an input field shows the
# characters in the field, Backspace takes one back, Tab moves to a check
# box that Space ticks, Alt-O presses the default button whose action ends
# the dialog; the values come back to the program; a message box answers
# Yes with Alt-Y; the terminal comes back.
dir=$(mktemp -d)
trap 'cleanup; rm -rf "$dir"' EXIT
cat >"$dir/tdl.qsf" <<'EOF2'
Tdl:Start
  New P
  P = Mem:Ptr
  P->Name = "Ann"
  Win:Add("Terminal dialog", 4, 10, 8, 40)
    Input:"&Name " Field:"P->Name" Wid:16
    Chbox:"&Member"
    Button:"  &Ok  " Row:5 Col:3 Default Action:"Null"
  Win:Add("Done", 14, 10, 3, 40)
  Quen:Say("name=" + P->Name)
  Msg:Add("Ask", "yes", "Leave now?")
  Quen:Say("asked")
  Win:Pause(0)
EOF2
start_quen "$dir" tdl.qsf
wait_for "Terminal dialog" || exit 1
line() { screen | sed -n "${1}p"; }
line 4 | grep -qF "│Name  Ann" || { echo "input field missing"; screen; exit 1; }
keys B o b
wait_for "Name  AnnBob" 5 || exit 1
keys BSpace
wait_for "Name  AnnBo " 5 || exit 1
keys Tab Space
wait_for "[X]Member" 5 || exit 1
keys M-o
wait_for "name=AnnBo" 5 || exit 1
wait_for "Leave now?" 5 || exit 1
screen | grep -qF "Yes" || { echo "no Yes button"; screen; exit 1; }
keys M-y
wait_for "asked" 5 || exit 1
keys Enter
wait_for "__EXIT=0" 10 || exit 1
screen | grep -qF "Terminal dialog" && { echo "window left on the normal screen"; screen; exit 1; }
exit 0
