#!/usr/bin/env bash
# The window programs of tests/programs (win_accept_*) on a real terminal:
# each screen the headless run dumps (expected.dump) must be the terminal's
# screen too, cell for cell and colour for colour. The key script of a case
# may use only "dump LABEL", "enter_key" and "wait N"; the dump is compared
# when the program waits for the key that follows it. The cases run with the
# default configuration (a colour display).
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
progs="$here/../programs"
dir=$(mktemp -d)
trap 'cleanup; rm -rf "$dir"' EXIT
grid() { tm capture-pane -p -e -N -t "$session" | python3 "$here/screen_cells.py" 80 25; }
same_grid() { grid >"$dir/actual" && cmp -s "$1" "$dir/actual"; }
section() {  # section DUMPFILE LABEL: the body of one dump
  awk -v want="=== dump $2" '$0 == want {on = 1; next} on && /^=== end$/ {exit} on {print}' "$1"
}
cases=0
for case in "$progs"/win_accept_*/; do
  name=$(basename "$case")
  [ -f "$case/keys" ] && [ -f "$case/expected.dump" ] || continue
  # A case with its own configuration (a monochrome display, say) is drawn
  # with other terminal attributes than the colour ones compared here.
  [ -f "$case/quen.ini" ] && continue
  tokens=$(sed 's/#.*//' "$case/keys" | tr -s ' \t\n' ' ')
  # Only the tokens above: every word after "dump" is a label, after "wait" a number.
  ok=1; prev=""
  for t in $tokens; do
    case "$prev" in dump | wait) prev=""; continue ;; esac
    case "$t" in dump | wait | enter_key) ;; *) ok=0 ;; esac
    prev=$t
  done
  [ $ok = 1 ] || continue
  cases=$((cases + 1))
  echo "  $name"
  rm -rf "${dir:?}"/*
  cp "$case/$name.qsf" "$dir/"
  start_quen "$dir" "$name.qsf"
  prev=""
  for t in $tokens; do
    if [ "$prev" = dump ]; then
      section "$case/expected.dump" "$t" >"$dir/want"
      until_true 10 same_grid "$dir/want" || { echo "$name: screen \"$t\" differs on the terminal:"; diff "$dir/want" "$dir/actual" | head -20; exit 1; }
    elif [ "$prev" = wait ]; then
      sleep "$(awk -v n="$t" 'BEGIN {printf "%.2f", n / 100 + 0.1}')"
    elif [ "$t" = enter_key ]; then
      keys Enter
    fi
    if [ "$prev" = dump ] || [ "$prev" = wait ]; then prev=""; else prev=$t; fi
  done
  wait_for "__EXIT=0" 10 || { echo "$name: did not end"; exit 1; }
done
[ $cases -gt 0 ] || { echo "no window cases found in $progs"; exit 1; }
exit 0
