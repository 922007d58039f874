# Without a key script nobody can answer a box: the count error goes to
# standard error, once, and the program's own output stays alone on
# standard output.
QUEN_SCREEN=headless "$QUEN" def_errors.qsf >out.txt 2>err.txt
[ "$(cat err.txt)" = "def_errors.qsf:43: QUEN Error 10731: Exceeded count" ] || { cat err.txt; exit 1; }
! grep -q 10731 out.txt
