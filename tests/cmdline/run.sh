#!/usr/bin/env bash
# The command line of quen as a user meets it: usage, version, a bad option,
# a missing program file, --check, output redirected, no terminal, tabs in a
# source, Ctrl-Break in a program that never reads the keyboard.
#   run.sh QUEN
set -u
quen=$(readlink -f "$1")
pass=0
fail=0
work=$(mktemp -d)
# Only this shell removes the work directory, never a subshell of it.
trap '[ "$BASHPID" = "$$" ] && rm -rf "$work"' EXIT
cd "$work" || exit 1
export QUEN_INI="$work/quen.ini"
unset QUEN_KEYS QUEN_SCREEN QUEN_DUMP

ok() { pass=$((pass + 1)); echo "ok   $1"; }
bad() { fail=$((fail + 1)); echo "FAIL $1: $2"; }
# run NAME: runs the rest of the line with stdin from /dev/null, capturing
# stdout, stderr and the status.
run() { "$@" </dev/null >out.txt 2>err.txt; status=$?; }
expect_status() { [ "$status" = "$2" ] || { bad "$1" "status $status, want $2; stderr: $(head -3 err.txt)"; return 1; }; }

# --help and -h: the usage on standard output, status 0.
for opt in --help -h; do
  run "$quen" $opt
  if expect_status "usage $opt" 0; then
    if head -1 out.txt | grep -q '^Usage: quen ' && grep -q -- '--check' out.txt && [ ! -s err.txt ]; then ok "usage $opt"
    else bad "usage $opt" "stdout: $(head -2 out.txt) stderr: $(head -2 err.txt)"; fi
  fi
done

# --version
run "$quen" --version
if expect_status version 0; then
  if grep -qx 'quen [0-9][0-9.]*' out.txt; then ok version; else bad version "$(cat out.txt)"; fi
fi

# An unknown option: the usage on standard error, status 2, and the program
# named after it is not run (nor loaded).
printf 'Prog:Start\n  Quen:Say("ran")\n' >prog.qsf
run "$quen" -x prog.qsf
if expect_status "bad option" 2; then
  if [ ! -s out.txt ] && grep -q 'unknown option -x' err.txt && grep -q '^Usage: quen ' err.txt && [ ! -e prog.qns ]; then
    ok "bad option"
  else bad "bad option" "stdout: $(cat out.txt) stderr: $(head -2 err.txt) qns: $(ls prog.qns 2>&1)"; fi
fi

# A missing program file: one line naming it and the reason, status 1, no
# class file left behind; with no extension both names are tried.
for name in nothere.qsf nothere; do
  run "$quen" $name
  if expect_status "missing $name" 1; then
    if [ "$(wc -l <err.txt)" = 1 ] && grep -q "^quen: $name: No such file or directory" err.txt && [ ! -s out.txt ] &&
      [ -z "$(ls nothere.* 2>/dev/null)" ]; then ok "missing $name"
    else bad "missing $name" "stderr: $(cat err.txt) files: $(ls nothere.* 2>&1)"; fi
  fi
done
mkdir adir.qsf
run "$quen" adir.qsf
if expect_status "unreadable" 1; then
  if grep -qx 'quen: adir.qsf: Is a directory' err.txt && [ ! -e adir.qns ]; then ok unreadable; else bad unreadable "$(cat err.txt)"; fi
fi

# A file with no class named after it.
printf 'Other:Start\n  Quen:Say("other")\n' >noclass.qsf
run "$quen" noclass.qsf
if expect_status "no class" 1; then
  if grep -qx 'quen: noclass.qsf holds no class named noclass' err.txt && [ ! -s out.txt ]; then ok "no class"
  else bad "no class" "stdout: $(cat out.txt) stderr: $(cat err.txt)"; fi
fi

# --check: every line of every method prepared, nothing run or loaded; each
# error with the file name and its line in the file (a comment line and a
# tab-indented line count as lines of the file).
printf '%s\n' 'Two:Start' '  Quen:Say("never runs")' '| a comment' '  Quen:Say((1)' \
  'Class:Two A B' '	Quen:Say(2))' 'Two:More(X)' '  Return (X * (2 + 1))' '  X = [1' >two.qsf
run "$quen" --check two.qsf
if expect_status "check" 1; then
  printf '%s\n' 'two.qsf:4: Mismatched parentheses:  Quen:Say((1)' 'two.qsf:9: Mismatched parentheses:  X = [1' >want.txt
  # line 6 (tab-indented) belongs to the class declaration: not a program line
  if cmp -s want.txt err.txt && [ ! -s out.txt ] && [ ! -e two.qns ]; then ok check
  else bad check "stderr: $(cat err.txt) stdout: $(cat out.txt)"; fi
fi
printf 'Clean:Start\n  Quen:Say(Text:Len(Null) + 1)\n' >clean.qsf
run "$quen" --check clean.qsf
if expect_status "check clean" 0; then
  if [ ! -s err.txt ] && [ ! -s out.txt ]; then ok "check clean"; else bad "check clean" "$(cat err.txt)"; fi
fi
# A file --check cannot read is reported as a run reports it: one line,
# "quen: " first (with no extension the source file is meant).
for name in nothere.qsf nothere; do
  run "$quen" --check $name
  if expect_status "check missing $name" 1; then
    if [ "$(cat err.txt)" = "quen: nothere.qsf: No such file or directory" ] && [ ! -s out.txt ]; then ok "check missing $name"
    else bad "check missing $name" "$(cat err.txt)"; fi
  fi
done
run "$quen" --check adir.qsf
if expect_status "check unreadable" 1; then
  if [ "$(cat err.txt)" = "quen: adir.qsf: Is a directory" ]; then ok "check unreadable"; else bad "check unreadable" "$(cat err.txt)"; fi
fi

# Output redirected: the program's own output alone on standard output, the
# error report on standard error with the file and line; a tab-indented body
# line is part of its method.
printf 'Redir:Start\n\tQuen:Say("one")\n\tUnknown:Call()\nRedir:Later\n  Quen:Say("never")\n' >redir.qsf
"$quen" redir.qsf </dev/null >out.txt 2>err.txt
status=$?
if expect_status "redirected" 0; then
  if [ "$(cat out.txt)" = one ] && grep -qx 'redir.qsf:3: QUEN Error 745: Cannot find method unknown:call' err.txt &&
    grep -qx '  Executing: Unknown:Call()' err.txt; then ok redirected
  else bad redirected "stdout: $(cat out.txt) stderr: $(cat err.txt)"; fi
fi

# A mistake in the configuration file: reported on standard error, the
# program runs and its output stays alone on standard output.
printf 'Ini:Start\n  Quen:Say("ran")\n' >ini.qsf
mkdir inidir
run env QUEN_INI="$work/inidir/quen.ini" "$quen" ini.qsf  # writes the default file
sed -i '0,/^+Normal=.*/s//+Normal=Pinkish\/White/' inidir/quen.ini
run env QUEN_INI="$work/inidir/quen.ini" "$quen" ini.qsf
if expect_status "ini mistake" 0; then
  if [ "$(cat out.txt)" = ran ] && [ "$(cat err.txt)" = "QUEN Error 150: INI: Unknown color Pinkish/White" ]; then ok "ini mistake"
  else bad "ini mistake" "stdout: $(cat out.txt) stderr: $(cat err.txt)"; fi
fi

# No terminal (stdin from /dev/null, output to a file) and no headless
# variables: headless; a window is said once, a key wait ends the run with 124
# and a line saying why.
printf 'Wait:Start\n  Quen:Say("before")\n  Win:Add("W")\n  Win:Add("V")\n  Kbd:Get()\n  Quen:Say("after")\n' >wait.qsf
run "$quen" wait.qsf
if expect_status "no terminal" 124; then
  if [ "$(cat out.txt)" = before ] && [ "$(grep -c 'not a terminal' err.txt)" = 1 ] &&
    grep -q 'waits for a key, but there is no terminal and no key script' err.txt; then ok "no terminal"
  else bad "no terminal" "stdout: $(cat out.txt) stderr: $(cat err.txt)"; fi
fi

# Ctrl-Break (SIGINT in a run without a terminal) stops a program that never
# reads the keyboard at its next line, naming it (here in a method it called).
printf 'Spin:Start\n  Quen:Say("spinning")\n  Loop()\nLoop\n  New (N)\n  While (1)\n    N = N + 1\n' >spin.qsf
# timeout passes the interrupt on to quen; a program that does not stop is
# killed after 20 s, so the test fails but never hangs.
timeout -s KILL 20 "$quen" spin.qsf </dev/null >out.txt 2>err.txt &
pid=$!
for _ in $(seq 50); do [ -s out.txt ] && break; sleep 0.1; done
sleep 0.2
kill -INT $pid
wait $pid
status=$?
if expect_status "break" 130; then
  if grep -q '^spin.qsf:[67]: Stopped by Ctrl-Break' err.txt && grep -q '^  Method Line [34] of loop' err.txt; then ok break
  else bad break "stderr: $(cat err.txt)"; fi
fi

echo "cmdline: $pass passed, $fail failed"
[ $fail = 0 ]
