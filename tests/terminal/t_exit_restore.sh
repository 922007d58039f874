#!/usr/bin/env bash
# The terminal is given back on every way out of a program: a normal end,
# Quen:Exit with a message, an error that ends the program, SIGTERM, and a
# fatal error at start-up. While the program runs the alternate screen, the
# mouse reports and raw mode are on and the cursor is hidden; afterwards the
# normal screen is back with its cursor, no mouse reports, canonical mode and
# echo, and the exit message is on the normal screen.
dir=$(mktemp -d)
trap 'cleanup; rm -rf "$dir"' EXIT
modes() { tm display-message -p -t "$session" '#{alternate_on} #{cursor_flag} #{mouse_any_flag}#{mouse_button_flag}#{mouse_all_flag}#{mouse_sgr_flag}'; }
run() {  # run NAME [ENV...]: starts quen NAME.qsf; the shell prints the modes after it
  local name=$1; shift
  new_session -x 80 -y 25 -c "$dir" \
    "env TERM=xterm-256color QUEN_INI=$dir/quen.ini $* $QUEN $name.qsf; echo __EXIT=\$?; stty -a | tr ' ;' '\n\n' | grep -x -e icanon -e -icanon -e echo -e -echo | tr '\n' ' '; echo __MODES; sleep 30"
}
running() {  # running CASE: the program's screen is up with its modes
  local m
  m=$(modes)
  [ "$m" = "1 0 0001" ] || [ "$m" = "1 0 1001" ] || [ "$m" = "1 0 0101" ] || [ "$m" = "1 0 1101" ] ||
    { echo "$1: modes while running: [$m]"; screen; exit 1; }
}
restored() {  # restored CASE STATUS: the program ended with STATUS and the terminal is back
  wait_for "__MODES" 10 || { echo "$1: did not end"; exit 1; }
  local out m
  out=$(screen)
  m=$(modes)
  echo "$out" | grep -qF "__EXIT=$2" || { echo "$1: exit status, want $2"; echo "$out"; exit 1; }
  [ "$m" = "0 1 0000" ] || { echo "$1: modes after the end: [$m]"; echo "$out"; exit 1; }
  echo "$out" | grep -qE "(^| )icanon( |$)" || { echo "$1: canonical mode not restored"; echo "$out"; exit 1; }
  echo "$out" | grep -qE "(^| )echo( |$)" || { echo "$1: echo not restored"; echo "$out"; exit 1; }
  echo "$out" | grep -qF "Program window" && { echo "$1: the program's screen was left"; echo "$out"; exit 1; }
  return 0
}
program() {  # program NAME LINES...: writes NAME.qsf, a window waiting for a key, then LINES
  local name=$1; shift
  { echo "${name^}:Start"; echo '  Win:Add("Program window", 4, 10, 3, 40)'; echo '  Quen:Say("waiting")'
    echo '  Kbd:Get("o")'; printf '  %s\n' "$@"; } >"$dir/$name.qsf"
}

program normal 'Quen:Say("done")'
run normal
wait_for "waiting" || exit 1
running normal
keys Enter
restored normal 0

program quit 'Quen:Exit(3, Null, "Goodbye from the program")'
run quit
wait_for "waiting" || exit 1
running quit
keys Enter
restored quit 3
screen | grep -qF "Goodbye from the program" || { echo "quit: exit message missing"; screen; exit 1; }

# An error that ends the program. Its report may come in a box on the
# program's screen (a key closes it) or on the console after the end; either
# way the terminal comes back and the report can be read.
program fails 'Nosuch:Method(1)' 'Quen:Say("not reached")'
run fails
wait_for "waiting" || exit 1
running fails
keys Enter
for ((i = 0; i < 100; i++)); do
  screen | grep -qF "__MODES" && break
  if [ "$(modes | cut -c1)" = 1 ] && screen | grep -qF "nosuch:method"; then keys Enter; sleep 0.3; fi
  sleep 0.1
done
restored fails 0
screen | grep -qF "not reached" && { echo "fails: the method went on after the error"; screen; exit 1; }

program term
run term
wait_for "waiting" || exit 1
running term
shell=$(tm list-panes -t "$session" -F '#{pane_pid}')
pid=$(pgrep -P "$shell" -x quen)
[ -n "$pid" ] || { echo "term: quen not found"; exit 1; }
kill -TERM "$pid"
restored term 143

# Fatal at start-up (too little memory): the message is on the normal screen.
program fatal
run fatal QUEN_HEAP_KB=1
restored fatal 1
screen | grep -qF "Insufficent DOS Memory" || { echo "fatal: message missing"; screen; exit 1; }
exit 0
