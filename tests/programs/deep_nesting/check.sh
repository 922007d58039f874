# Where exactly the stack runs short depends on the build; what must hold is
# the fatal report on standard error, with the place in the source (the
# status is checked by the runner).
grep -q "^deep_nesting.qsf:[0-9]*: Error: Out of Memory$" actual.err && grep -q "^  Executing " actual.err
