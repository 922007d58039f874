#!/usr/bin/env bash
# Terminal tests: each tests/terminal/*.sh drives the real quen in tmux.
# Exits 77 (skipped) when tmux is missing.
set -u
quen=$(readlink -f "$1")
root=$2
command -v tmux >/dev/null || { echo "tmux not installed: skipped"; exit 77; }
pass=0
fail=0
for t in "$root"/t_*.sh; do
  [ -f "$t" ] || continue
  if QUEN="$quen" bash "$root/lib.sh" "$t"; then
    pass=$((pass + 1)); echo "ok   $(basename "$t")"
  else
    fail=$((fail + 1)); echo "FAIL $(basename "$t")"
  fi
done
echo "terminal: $pass passed, $fail failed"
[ $fail = 0 ]
