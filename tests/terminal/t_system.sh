#!/usr/bin/env bash
# Quen:System on a real terminal: while the command runs the terminal is the
# command's (normal screen, cursor shown, canonical mode and echo), the
# message and the command's output are on it, the pause waits for a key; then
# the program's screen is back, cell for cell and colour for colour as it was,
# and the command's exit value reaches the program.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
[ -f "$here/screen_cells.py" ] || here=$(dirname "$1")
dir=$(mktemp -d)
trap 'cleanup; rm -rf "$dir"' EXIT
cat >"$dir/tsys.qsf" <<'EOF2'
Tsys:Start
  New (Cmd, R)
  Win:Add("System window", 3, 5, 6, 40)
  Quen:Say("before the command")
  Win:Add("Second window", 6, 30, 4, 30)
  Quen:Say("on top")
  Kbd:Get("o")
  Cmd = "stty -a | tr ' ;' '\n\n' | grep -x -e icanon -e -icanon -e echo -e -echo | tr '\n' ' '; echo __MODES; echo shell-output-here; exit 5"
  R = Quen:System(Cmd, "p", "Message before the command")
  Kbd:Get("o")
  Quen:Exit(R)
EOF2
modes() { tm display-message -p -t "$session" '#{alternate_on} #{cursor_flag}'; }
grid() { tm capture-pane -p -e -N -t "$session" | python3 "$here/screen_cells.py" 80 25; }
same_grid() { grid >"$dir/actual" && cmp -s "$1" "$dir/actual"; }
start_quen "$dir" tsys.qsf
wait_for "on top" || exit 1
[ "$(modes)" = "1 0" ] || { echo "modes while the program runs: [$(modes)]"; exit 1; }
grid >"$dir/before"
keys Enter
wait_for "Press any key to continue . . ." || exit 1
out=$(screen)
[ "$(modes)" = "0 1" ] || { echo "the terminal was not handed back: [$(modes)]"; echo "$out"; exit 1; }
echo "$out" | grep -qF "Message before the command" || { echo "the message is missing"; echo "$out"; exit 1; }
echo "$out" | grep -qF "shell-output-here" || { echo "the command's output is missing"; echo "$out"; exit 1; }
echo "$out" | grep -qE "(^| )icanon echo __MODES" || { echo "the command did not get canonical mode and echo"; echo "$out"; exit 1; }
echo "$out" | grep -qF "System window" && { echo "the program's screen is under the command"; echo "$out"; exit 1; }
keys x
wait_for "on top" || exit 1
[ "$(modes)" = "1 0" ] || { echo "the terminal was not taken again: [$(modes)]"; exit 1; }
until_true 10 same_grid "$dir/before" ||
  { echo "the screen was not restored as it was:"; diff "$dir/before" "$dir/actual" | head -20; exit 1; }
keys Enter
wait_for "__EXIT=5" 10 || exit 1
exit 0
