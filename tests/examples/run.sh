#!/usr/bin/env bash
# The example programs run as README says, headless with a key script, in a
# scratch copy of examples/: each must end well and leave what it promises.
#   run.sh QUEN EXAMPLES_DIR
set -u
quen=$(readlink -f "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$2"/*.qsf "$2"/*.keys "$work"/
cd "$work" || exit 1
export QUEN_INI="$work/quen.ini"
unset QUEN_SCREEN QUEN_DUMP
fail=0
check() { if [ "$2" = "$3" ]; then echo "ok   $1"; else echo "FAIL $1: got [$2], want [$3]"; fail=1; fi; }

printf 'x_key\n' >hello.keys
out=$(QUEN_KEYS=hello.keys "$quen" hello.qsf </dev/null 2>err.txt); status=$?
check "hello status" "$status" 0
check "hello output" "$out" "You pressed x_key"

# Two runs: each adds one note (dated by the headless clock) and counts the
# lines of the file; the file keeps the lines of both.
for n in 1 2; do
  out=$(QUEN_KEYS=notes.keys "$quen" notes.qsf </dev/null 2>err.txt); status=$?
  check "notes run $n status" "$status" 0
  check "notes run $n output" "$out" "Notes added: 1, lines in notes.txt: $n"
done
check "notes file" "$(cat notes.txt)" "$(printf '01/01/2024 buy milk\r\n01/01/2024 buy milk\r')"
exit $fail
