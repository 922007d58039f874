#!/usr/bin/env bash
# A Quen program reads keys with Kbd:Get on a real terminal: arrows, function
# keys with Shift, Ctrl and Alt, Alt with letters and digits, control keys,
# back tab and the editing keys arrive under their names; Ctrl-Break gives
# no name and does not hold the program up; mouse clicks and
# double clicks arrive with the cell they hit relative to the client area
# (mouserow, mousecol); a click on the window's close box is the Esc key and
# ends the program; the terminal comes back.
dir=$(mktemp -d)
trap 'cleanup; rm -rf "$dir"' EXIT
cat >"$dir/tkp.qsf" <<'EOF2'
Tkp:Start
  New (W, K)
  W->Title = "Key names"
  W->Row = 4
  W->Col = 10
  W->Len = 8
  W->Wid = 40
  Win:Add(W)
  Quen:Say("ready")
  While (K <> "esc_key")
    K = Kbd:Get("b")
    Quen:Say(">" + K + " " + W->MouseRow + " " + W->MouseCol + "<")
EOF2
start_quen "$dir" tkp.qsf
wait_for "ready" || exit 1
check() {  # check KEYS... SHOWN: send the keys, wait for what the program shows
  local shown=${*: -1}
  keys "${@:1:$#-1}"
  wait_for "$shown" 5 || exit 1
}
check Down ">down_arrow_key  <"
check M-Up ">alt_up_arrow_key  <"
check C-Left ">ctrl_left_arrow_key  <"
check M-g ">alt_g_key  <"
check M-5 ">alt_5_key  <"
check F1 ">f1_key  <"
check S-F3 ">shift_f3_key  <"
check C-F2 ">ctrl_f2_key  <"
check M-F4 ">alt_f4_key  <"
check S-F11 ">shift_f11_key  <"
check C-F12 ">ctrl_f12_key  <"
check C-e ">ctrl_e_key  <"
check Tab ">tab_key  <"
check BTab ">back_tab_key  <"
check Enter ">enter_key  <"
check BSpace ">backspace_key  <"
check C-PageUp ">ctrl_page_up_key  <"
check End ">end_key  <"
check IC ">ins_key  <"
check q ">q_key  <"
# Ctrl-\ is Ctrl-Break: no key name (it goes to the "trace" event), and the
# program goes on at once, without waiting for another keystroke; the next
# key is read as usual.
check 'C-\' ">  <"
check F7 ">f7_key  <"
# The client area starts at row 4, column 10 (counted from 1): a click on
# row 6, column 15 is its row 3, column 6.
keys -l $'\e[<0;15;6M\e[<0;15;6m'
wait_for ">left_mouse_button 3 6<" 5 || exit 1
sleep 0.6
# Two presses at once: a click and a double click, none lost.
keys -l $'\e[<0;12;9M\e[<0;12;9m\e[<0;12;9M\e[<0;12;9m'
wait_for ">left_mouse_dclick 6 3<" 5 || exit 1
sleep 0.6
keys -l $'\e[<2;49;5M\e[<2;49;5m'
wait_for ">right_mouse_button 2 40<" 5 || exit 1
sleep 0.6
# The close box: the cell right of the top-left corner (row 3, column 10).
keys -l $'\e[<0;10;3M\e[<0;10;3m'
wait_for "__EXIT=0" 10 || exit 1
screen | grep -qF "Key names" && { echo "window left on the normal screen"; screen; exit 1; }
exit 0
