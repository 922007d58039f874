# Where exactly the stack runs short depends on the build; what must hold is
# the fatal report on the console (the status is checked by the runner).
grep -qx "Out of Memory" actual.out && grep -q "^Executing " actual.out
