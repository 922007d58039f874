#!/usr/bin/env bash
# When the terminal is taken and given back: a program without windows writes
# on the normal screen and never switches to the full screen; a program is
# given the full screen only once it draws; Ctrl-Z gives the terminal back
# before the process stops and the shell's fg takes it again with the whole
# screen drawn; Ctrl-\ (Ctrl-Break) stops a program that never reads the
# keyboard, naming the line.
dir=$(mktemp -d)
trap 'cleanup; rm -rf "$dir"' EXIT
modes() { tm display-message -p -t "$session" '#{alternate_on} #{cursor_flag}'; }
shell_run() {  # an interactive shell in the pane; the command typed into it
  new_session -x 80 -y 25 -c "$dir" "env -i PATH=$PATH HOME=$dir TERM=xterm-256color PS1='$ ' bash --norc -i"
  wait_for '$' 10 || return 1
  keys "QUEN_INI=$dir/quen.ini $QUEN $* ; echo __EXIT=\$?" Enter
}

# No window: the lines are on the normal screen while the program still runs
# (it counts for a while after writing them), and the screen is never taken.
printf '%s\n' 'Plain:Start' '  New (N)' '  Quen:Say("first line")' '  Quen:Say("second line")' \
  '  While (N < 1000000)' '    N = N + 1' '  Quen:Say("counted")' >"$dir/plain.qsf"
shell_run plain.qsf
wait_for "second line" || exit 1
if ! screen | grep -qF "counted"; then
  [ "$(modes)" = "0 1" ] || { echo "plain: the full screen was taken: [$(modes)]"; screen; exit 1; }
fi
wait_for "__EXIT=0" 120 || exit 1  # a sanitizer build counts some 50 times slower
[ "$(modes)" = "0 1" ] || { echo "plain: modes after the end: [$(modes)]"; exit 1; }

# Lines written before the first window stay on the normal screen; the window
# takes the full screen.
printf '%s\n' 'Late:Start' '  Quen:Say("before the window")' '  Win:Add("Late window", 4, 10, 3, 40)' \
  '  Quen:Say("waiting")' '  Kbd:Get("o")' >"$dir/late.qsf"
shell_run late.qsf
wait_for "Late window" || exit 1
[ "$(modes | cut -c1)" = 1 ] || { echo "late: no full screen for the window"; exit 1; }
# Ctrl-Z: stopped, the terminal is the shell's again.
shell=$(tm list-panes -t "$session" -F '#{pane_pid}')
pid=
quen_pid() { pid=$(pgrep -P "$shell" -x quen); }
until_true 10 quen_pid
[ -n "$pid" ] || { echo "late: quen not found"; exit 1; }
kill -TSTP "$pid"
handed_back() { [ "$(modes)" = "0 1" ]; }
until_true 10 handed_back
[ "$(modes)" = "0 1" ] || { echo "late: the terminal was not given back at Ctrl-Z: [$(modes)]"; screen; exit 1; }
state=$(ps -o stat= -p "$pid" | cut -c1)
[ "$state" = T ] || { echo "late: not stopped ($state)"; exit 1; }
screen | grep -qF "before the window" || { echo "late: the line before the window is not on the normal screen"; screen; exit 1; }
wait_for "__EXIT=148" || { echo "late: the shell did not see the stop"; exit 1; }
keys "clear; fg; echo __FG=\$?" Enter
wait_for "Late window" || { echo "late: the window was not drawn again after fg"; exit 1; }
[ "$(modes | cut -c1)" = 1 ] || { echo "late: no full screen after fg"; exit 1; }
screen | grep -qF "waiting" || { echo "late: the window's text was not drawn again"; screen; exit 1; }
keys Enter
wait_for "__FG=0" || exit 1
[ "$(modes)" = "0 1" ] || { echo "late: modes after the end: [$(modes)]"; exit 1; }

# Ctrl-\ in a program that draws and then only computes.
printf '%s\n' 'Busy:Start' '  New (N)' '  Win:Add("Busy window", 4, 10, 3, 40)' '  Quen:Say("busy")' \
  '  Win:Dsp()' '  While (1)' '    N = N + 1' >"$dir/busy.qsf"
shell_run busy.qsf
# The window's title, drawn only by the program ("busy" alone is also in the
# command line typed into the shell).
wait_for "Busy window" || exit 1
sleep 0.3
keys 'C-\'
wait_for "__EXIT=130" || { echo "busy: Ctrl-Break did not stop the program"; exit 1; }
screen | grep -qF "busy.qsf:" || { echo "busy: the message names no line"; screen; exit 1; }
screen | grep -qF "Stopped by Ctrl-Break" || { echo "busy: no message"; screen; exit 1; }
[ "$(modes)" = "0 1" ] || { echo "busy: modes after the end: [$(modes)]"; exit 1; }
exit 0
