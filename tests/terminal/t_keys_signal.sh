#!/usr/bin/env bash
# The terminal is given back when the process is ended by SIGTERM, and a
# mouse click arrives as a left button press at its cell.
keyecho="$(dirname "$QUEN")/keyecho"
[ -x "$keyecho" ] || { echo "keyecho not built"; exit 1; }
dir=$(mktemp -d)
trap 'cleanup; rm -rf "$dir"' EXIT

new_session -x 80 -y 25 -c "$dir" \
  "env TERM=xterm-256color QUEN_INI=$dir/quen.ini $keyecho; echo __EXIT=\$?; stty -a | tr ' ;' '\n\n' | grep -x -e icanon -e -icanon | tr '\n' ' '; echo __MODES; sleep 30"
wait_for "Press keys" || exit 1
keys x
wait_for "key x_key " 5 || exit 1
# xterm's SGR mouse reports: a click at row 5, column 10, then two clicks at
# once (a double click: both presses arrive, none is lost).
keys -l $'\e[<0;10;5M\e[<0;10;5m'
wait_for "key left_mouse_button " 5 || exit 1
wait_for "mouse row 5 col 10" 5 || exit 1
sleep 0.5
keys -l $'\e[<0;3;7M\e[<0;3;7m\e[<0;3;7M\e[<0;3;7m'
wait_for "key left_mouse_dclick " 5 || exit 1
wait_for "mouse row 7 col 3" 5 || exit 1
shell=$(tm list-panes -t "$session" -F '#{pane_pid}')
pid=$(pgrep -P "$shell" -x keyecho)
[ -n "$pid" ] || { echo "keyecho not found"; exit 1; }
kill -TERM "$pid"
wait_for "__MODES" 5 || exit 1
out=$(screen)
echo "$out" | grep -qF "__EXIT=143" || { echo "not ended by SIGTERM"; echo "$out"; exit 1; }
echo "$out" | grep -qF "Press keys" && { echo "alternate screen not left"; echo "$out"; exit 1; }
echo "$out" | grep -qE "(^| )icanon( |$)" || { echo "canonical mode not restored"; echo "$out"; exit 1; }
exit 0
