#!/usr/bin/env bash
# A menu bar on a real terminal: Alt letters open the pull-downs, the arrows
# move in them and along the bar, Enter chooses (the action writes into the
# window), the mouse opens a pull-down and chooses in it, an action that
# gives nothing ends the menu and the program; the terminal comes back.
dir=$(mktemp -d)
trap 'cleanup; rm -rf "$dir"' EXIT
cat >"$dir/tmb.qsf" <<'EOF2'
Tmb:Start
  Win:Add("Terminal menu", 3, 5, 8, 40)
    Menu:"&File"
      Menu:"&Open"  Action:"Tmb:Did('open')"
      Menu:"&Save"  Action:"Tmb:Did('save')"
      Menu:
      Menu:"E&xit"  Action:"Null"
    Menu:"&Edit"
      Menu:"&Copy"  Action:"Tmb:Did('copy')"
      Menu:"&Paste" Action:"Tmb:Did('paste')"
Tmb:Did(What)
  Quen:Say("did " + What)
  Return ("x")
EOF2
start_quen "$dir" tmb.qsf
wait_for "Terminal menu" || exit 1
line() { screen | sed -n "${1}p"; }
# The bar is the window's first row (row 3 from 1); File at column 8, Edit at 15.
line 3 | grep -qF "│   File   Edit" || { echo "bar missing"; screen; exit 1; }
keys M-f
wait_for "│Open│" 5 || exit 1
# The pull-down's frame starts right under the bar, one column left of File.
line 4 | grep -q '^   │  ┌■───┐' || { echo "pull-down misplaced: [$(line 4)]"; screen; exit 1; }
keys Down
sleep 0.3
keys Right
wait_for "│Paste│" 5 || exit 1
screen | grep -qF "│Open│" && { echo "File pull-down still open"; screen; exit 1; }
keys Down Enter
wait_for "did paste" 5 || exit 1
screen | grep -qF "│Paste│" && { echo "pull-down left open"; screen; exit 1; }
# The mouse: a click on File (row 3, column 8) opens it, a click on Save
# (row 6, column 9) chooses it.
keys -l $'\e[<0;8;3M\e[<0;8;3m'
wait_for "│Save│" 5 || exit 1
sleep 0.6
keys -l $'\e[<0;9;6M\e[<0;9;6m'
wait_for "did save" 5 || exit 1
sleep 0.6
keys M-f x
wait_for "__EXIT=0" 10 || exit 1
screen | grep -qF "Terminal menu" && { echo "window left on the normal screen"; screen; exit 1; }
exit 0
