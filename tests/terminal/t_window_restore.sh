#!/usr/bin/env bash
# Windows on a real terminal, cell for cell and colour for colour: a framed
# window with its title, two nested windows over it (the cascade, the frames
# and the shadows falling over the windows below), and, when the method that
# opened the nested windows returns, the first window and the screen around
# it exactly as they were. The expected screens are t_window_restore.inner
# and .outer (rows, then the PC attribute of every cell).
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
[ -f "$here/screen_cells.py" ] || here=$(dirname "$1")
dir=$(mktemp -d)
trap 'cleanup; rm -rf "$dir"' EXIT
cat >"$dir/twr.qsf" <<'EOF2'
Twr:Start
  Win:Add("Outer", 3, 5, 6, 40)
  Quen:Say("outer text")
  Inner()
  Quen:Say("back in outer")
  Kbd:Get("o")
Inner
  Win:Add("Inner")
  Quen:Say("inner text")
  Win:Add("Cascaded")
  Quen:Say("two rows lower")
  Kbd:Get("o")
EOF2
same_grid() { grid >"$dir/actual" && cmp -s "$1" "$dir/actual"; }
grid() { tm capture-pane -p -e -N -t "$session" | python3 "$here/screen_cells.py" 80 25; }
same() {  # same EXPECTED-FILE LABEL: the screen must be the expected one
  until_true 10 same_grid "$1" && return 0
  echo "$2: the screen differs from $(basename "$1"):"; diff "$1" "$dir/actual" | head -20
  return 1
}
start_quen "$dir" twr.qsf
wait_for "two rows lower" || exit 1
same "$here/t_window_restore.inner" "nested windows" || exit 1
keys Enter
wait_for "back in outer" || exit 1
same "$here/t_window_restore.outer" "after the nested windows went" || exit 1
keys Enter
wait_for "__EXIT=0" 10 || exit 1
exit 0
