#!/usr/bin/env bash
# Printing on a real terminal: the "Select Printer" window over the default
# printer list (Down moves to the second line, Enter chooses it), then the
# "Print File" prompt of File:Print to the file destination (the name typed
# shows in the field, Enter copies the file under it); the terminal comes back.
dir=$(mktemp -d)
trap 'cleanup; rm -rf "$dir"' EXIT
cat >"$dir/tpr.qsf" <<'EOF2'
Tpr:Start
  New (R, C)
  R = Quen:Printer()
  C = File:Print("tpr.qsf", R)
  Win:Add("Done", 14, 10, 4, 40)
  Quen:Say("chosen=" + R)
  Quen:Say("copied=" + C)
  Win:Pause(0)
EOF2
start_quen "$dir" tpr.qsf
wait_for "Select Printer" || exit 1
screen | grep -qF "Printer     LPT1" || { echo "printer list missing"; screen; exit 1; }
keys Down Enter
wait_for "Print File" 5 || exit 1
keys o u t . t x t
wait_for "Print to File  out.txt" 5 || exit 1
keys Enter
wait_for "copied=1" 5 || exit 1
screen | grep -qF "chosen=File        FILE" || { echo "wrong line chosen"; screen; exit 1; }
cmp -s "$dir/tpr.qsf" "$dir/out.txt" || { echo "copy differs"; exit 1; }
keys Enter
wait_for "__EXIT=0" 10 || exit 1
screen | grep -qF "Select Printer" && { echo "window left on the normal screen"; screen; exit 1; }
exit 0
