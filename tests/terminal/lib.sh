#!/usr/bin/env bash
# Helpers for terminal tests; sourced test file given as $1.
# new_session ARGS...      tmux new-session -d -s "$session" ARGS..., replacing
#                          the session of the same name (the server stays up)
# start_quen DIR ARGS...   starts quen in a detached tmux session of 80x25
# keys K...                tmux send-keys
# screen                   prints the visible screen
# wait_for TEXT [SECONDS]  waits until TEXT is on the screen (a deadline in
#                          seconds of wall-clock time, not a count of tries)
# until_true SECONDS CMD   runs CMD until it succeeds or the deadline passes
#
# Every test has a tmux server of its own (a private socket, -L). The server
# is started once, kept up while sessions come and go (exit-empty off: a
# session replaced by the next never races the server's own exit), and its
# start is tried again when a loaded machine makes it fail.
set -u
sock="quen-test-$$-$RANDOM"
session="quen"
tm() { tmux -L "$sock" "$@"; }
cleanup() { tm kill-server 2>/dev/null || true; }
trap cleanup EXIT
# Runs a tmux command, again after a short pause when the server does not
# answer (at most a few times).
tm_retry() {
  local i
  for ((i = 0; i < 5; i++)); do
    tm "$@" 2>/dev/null && return 0
    sleep 0.3
  done
  tm "$@"
}
start_server() {
  local i
  for ((i = 0; i < 5; i++)); do
    if tm start-server \; set-option -g exit-empty off 2>/dev/null &&
      tm show-options -g exit-empty 2>/dev/null | grep -q off; then
      return 0
    fi
    tm kill-server 2>/dev/null
    sleep 0.5
  done
  echo "tmux server did not start"
  return 1
}
start_server || exit 1
new_session() {
  tm kill-session -t "$session" 2>/dev/null
  local i
  for ((i = 0; i < 5; i++)); do
    tm new-session -d -s "$session" "$@" 2>/dev/null && return 0
    tm has-session -t "$session" 2>/dev/null && return 0
    sleep 0.5
    tm has-server 2>/dev/null || start_server || return 1
  done
  echo "tmux session did not start"
  return 1
}
start_quen() {
  local dir=$1; shift
  new_session -x 80 -y 25 -c "$dir" "env TERM=xterm-256color QUEN_INI=$dir/quen.ini $QUEN $*; echo __EXIT=\$?; sleep 30"
}
keys() { tm_retry send-keys -t "$session" "$@"; }
screen() { tm capture-pane -p -t "$session" 2>/dev/null; }
wait_for() {
  local text=$1 secs=${2:-10}
  local deadline=$((SECONDS + secs))
  while :; do
    screen | grep -qF -- "$text" && return 0
    ((SECONDS >= deadline)) && break
    sleep 0.1
  done
  echo "timed out waiting for: $text"; screen
  return 1
}
# until_true SECONDS CMD...: runs CMD until it succeeds, up to a deadline.
until_true() {
  local deadline=$((SECONDS + $1)); shift
  while :; do
    "$@" && return 0
    ((SECONDS >= deadline)) && return 1
    sleep 0.1
  done
}
# shellcheck disable=SC1090
source "$1"
