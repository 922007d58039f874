# The count error goes to standard error (nobody can answer a box) and the
# program's own output stays alone on standard output.
QUEN_SCREEN=headless "$QUEN" def_errors.qsf >out.txt 2>err.txt
grep -qx 'QUEN Error 10731: Exceeded count' err.txt || { cat err.txt; exit 1; }
[ "$(grep -c 10731 err.txt)" = 1 ] || { echo "reported more than once"; exit 1; }
! grep -q 10731 out.txt
