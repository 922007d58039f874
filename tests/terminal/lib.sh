#!/usr/bin/env bash
# Helpers for terminal tests; sourced test file given as $1.
# start_quen DIR ARGS...   starts quen in a detached tmux session of 80x25
# keys K...                tmux send-keys
# screen                   prints the visible screen
# wait_for TEXT [SECONDS]  waits until TEXT is on the screen
set -u
sock="quen-test-$$"
session="quen"
tm() { tmux -L "$sock" "$@"; }
cleanup() { tm kill-server 2>/dev/null || true; }
trap cleanup EXIT
start_quen() {
  local dir=$1; shift
  tm new-session -d -s "$session" -x 80 -y 25 -c "$dir" "env TERM=xterm-256color QUEN_INI=$dir/quen.ini $QUEN $*; echo __EXIT=\$?; sleep 30"
}
keys() { tm send-keys -t "$session" "$@"; }
screen() { tm capture-pane -p -t "$session"; }
wait_for() {
  local text=$1 secs=${2:-10} i
  for ((i = 0; i < secs * 10; i++)); do
    screen | grep -qF -- "$text" && return 0
    sleep 0.1
  done
  echo "timed out waiting for: $text"; screen
  return 1
}
# shellcheck disable=SC1090
source "$1"
