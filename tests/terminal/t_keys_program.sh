#!/usr/bin/env bash
# A Quen program reads keys with Kbd:Get on a real terminal: an arrow key, an
# Alt key and a function key with Ctrl arrive under their names; a click on
# the window's close box is the Esc key; the terminal comes back.
dir=$(mktemp -d)
trap 'cleanup; rm -rf "$dir"' EXIT
cat >"$dir/tkp.qsf" <<'EOF2'
Tkp:Start
  New (K)
  Win:Add("Key names", 4, 10, 8, 40)
  Quen:Say("ready")
  While (K <> "esc_key")
    K = Kbd:Get("b")
    Quen:Say(" " + K)
EOF2
start_quen "$dir" tkp.qsf
wait_for "ready" || exit 1
keys Down
wait_for "down_arrow_key" 5 || exit 1
keys M-g
wait_for "alt_g_key" 5 || exit 1
keys C-F2
wait_for "ctrl_f2_key" 5 || exit 1
# The close box: the cell right of the top-left corner (row 3, column 10).
keys -l $'\e[<0;10;3M\e[<0;10;3m'
wait_for "__EXIT=0" 10 || exit 1
screen | grep -qF "Key names" && { echo "window left on the normal screen"; screen; exit 1; }
exit 0
