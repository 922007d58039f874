# Where exactly the stack runs short depends on the build; what must hold is
# the fatal report on standard error (nobody can answer a box here), never on
# standard output (the status is checked by the runner).
QUEN_SCREEN=headless "$QUEN" deep_nesting.qsf >out.txt 2>err.txt
grep -qx "Out of Memory" err.txt && grep -q "^Executing " err.txt && ! grep -q "Out of Memory" out.txt
