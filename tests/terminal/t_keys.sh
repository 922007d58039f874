#!/usr/bin/env bash
# Keys typed at a real terminal reach the keyboard layer as the right keys, and
# the terminal is given back on exit. Driven through the keyecho test tool,
# which shows the name of every key it reads and ends on Esc.
keyecho="$(dirname "$QUEN")/keyecho"
[ -x "$keyecho" ] || { echo "keyecho not built"; exit 1; }
dir=$(mktemp -d)
trap 'cleanup; rm -rf "$dir"' EXIT

# The terminal modes after the tool ends are printed for the check below.
new_session -x 80 -y 25 -c "$dir" \
  "env TERM=xterm-256color QUEN_INI=$dir/quen.ini $keyecho; echo __EXIT=\$?; stty -a | tr ' ;' '\n\n' | grep -x -e icanon -e -icanon -e echo -e -echo | tr '\n' ' '; echo __MODES; sleep 30"
wait_for "Press keys" || exit 1
screen | grep -qF "╔═ keyecho ═" || { echo "box-drawing glyphs not shown"; screen; exit 1; }

check() {  # check KEYS... NAME: send the keys, wait for the name
  local name=${*: -1}
  keys "${@:1:$#-1}"
  wait_for "key $name " 5 || exit 1
}
check Up up_arrow_key
check M-x alt_x_key
check F5 f5_key
check C-Up ctrl_up_arrow_key
check S-F3 shift_f3_key
check C-PageDown ctrl_page_down_key
check M-5 alt_5_key
check BTab back_tab_key
check C-a ctrl_a_key
check Home home_key
check DC del_key
check BSpace backspace_key
check a a_key
# Standard output while the screen is up does not reach the screen...
check F9 f9_key
sleep 0.3
screen | grep -qF "printed while" && { echo "stdout drawn over the screen"; screen; exit 1; }
# A lone Esc (after the escape timeout) is the Esc key and ends the tool.
keys Escape
wait_for "__MODES" 5 || exit 1
out=$(screen)
echo "$out" | grep -qF "__EXIT=0" || { echo "bad exit"; echo "$out"; exit 1; }
echo "$out" | grep -qF "keyecho: 15 keys, last esc_key" || { echo "exit message missing"; echo "$out"; exit 1; }
# ...but appears on the console afterwards, before the exit message.
echo "$out" | grep -A1 -F "keyecho: printed while the screen was up" | grep -qF "keyecho: 15 keys" ||
  { echo "held output missing or out of order"; echo "$out"; exit 1; }
# Back on the normal screen: the tool's screen is gone, cooked mode and echo are back.
echo "$out" | grep -qF "Press keys" && { echo "alternate screen not left"; echo "$out"; exit 1; }
echo "$out" | grep -qE "(^| )icanon( |$)" || { echo "canonical mode not restored"; echo "$out"; exit 1; }
echo "$out" | grep -qE "(^| )echo( |$)" || { echo "echo not restored"; echo "$out"; exit 1; }
exit 0
