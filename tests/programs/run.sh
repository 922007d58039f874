#!/usr/bin/env bash
# Runs every Quen program under tests/programs/ with the real quen executable.
#
# A case is a directory tests/programs/NAME/ holding:
#   NAME.qsf         the program (run as: quen NAME.qsf, in a scratch copy of the directory)
#   expected.out     what stdout must be, exactly (optional)
#   expected.err     what stderr must be, exactly (optional; error reports go there)
#   expected.status  the exit status (optional, default 0)
#   keys             a key script; the run is headless with QUEN_KEYS (optional)
#   expected.dump    the screen dumps (QUEN_DUMP) the run must produce (optional)
#   args             extra command-line words, one line (optional)
#   expected.files/  files the run must leave behind, compared byte for byte (optional)
#   env              VAR=VALUE lines added to the environment of the run (optional)
#   check.sh         an extra check, run in the scratch directory with $QUEN set (optional)
#   setup.sh         run in the scratch directory before the program (file modes git cannot keep) (optional)
# Without keys the run is headless with no keys (QUEN_SCREEN=headless).
set -u
quen=$(readlink -f "$1")
root=$2
pass=0
fail=0
failed=()
for dir in "$root"/*/; do
  [ -d "$dir" ] || continue
  name=$(basename "$dir")
  [ -f "$dir/$name.qsf" ] || continue
  # The case runs in a folder of its own inside a private one, so that what
  # its parent holds (a case may test that nothing is written there) is ours.
  top=$(mktemp -d)
  work="$top/case"
  mkdir "$work"
  cp -r "$dir"/. "$work"/
  args=""
  [ -f "$dir/args" ] && args=$(cat "$dir/args")
  envs=(QUEN_SCREEN=headless)
  if [ -f "$dir/keys" ]; then envs=(QUEN_KEYS="$work/keys"); fi
  envs+=(QUEN_DUMP="$work/actual.dump" QUEN_INI="$work/quen.ini")
  # env: extra VAR=VALUE lines for the run (a small heap budget, say)
  if [ -f "$dir/env" ]; then while read -r line; do [ -n "$line" ] && envs+=("$line"); done <"$dir/env"; fi
  [ -f "$dir/setup.sh" ] && (cd "$work" && bash ./setup.sh)
  # shellcheck disable=SC2086
  (cd "$work" && env "${envs[@]}" timeout 60 "$quen" "$name.qsf" $args >"$work/actual.out" 2>"$work/actual.err" </dev/null)
  status=$?
  want=0
  [ -f "$dir/expected.status" ] && want=$(tr -d ' \n' <"$dir/expected.status")
  ok=1
  why=""
  if [ "$status" != "$want" ]; then ok=0; why="exit status $status, want $want"; fi
  if [ $ok = 1 ] && [ -f "$dir/expected.out" ] && ! cmp -s "$dir/expected.out" "$work/actual.out"; then
    ok=0; why="stdout differs:"$'\n'"$(diff "$dir/expected.out" "$work/actual.out" | head -20)"
  fi
  if [ $ok = 1 ] && [ -f "$dir/expected.err" ] && ! cmp -s "$dir/expected.err" "$work/actual.err"; then
    ok=0; why="stderr differs:"$'\n'"$(diff "$dir/expected.err" "$work/actual.err" | head -20)"
  fi
  if [ $ok = 1 ] && [ -f "$dir/expected.dump" ] && ! cmp -s "$dir/expected.dump" "$work/actual.dump"; then
    ok=0; why="screen dump differs:"$'\n'"$(diff "$dir/expected.dump" "$work/actual.dump" | head -30)"
  fi
  if [ $ok = 1 ] && [ -d "$dir/expected.files" ]; then
    for f in "$dir"/expected.files/*; do
      b=$(basename "$f")
      if ! cmp -s "$f" "$work/$b"; then ok=0; why="file $b differs"; break; fi
    done
  fi
  if [ $ok = 1 ] && [ -f "$dir/check.sh" ]; then
    if ! (cd "$work" && QUEN="$quen" bash ./check.sh) >"$work/check.log" 2>&1; then
      ok=0; why="check.sh failed: $(tail -5 "$work/check.log")"
    fi
  fi
  if [ $ok = 1 ]; then
    pass=$((pass + 1)); echo "ok   $name"
  else
    fail=$((fail + 1)); failed+=("$name"); echo "FAIL $name: $why"
    [ -s "$work/actual.err" ] && sed 's/^/     stderr: /' "$work/actual.err" | head -10
  fi
  rm -rf "$top"
done
echo "programs: $pass passed, $fail failed"
[ $fail = 0 ]
