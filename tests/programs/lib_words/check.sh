# Without a terminal and without a key script nobody can answer the error
# box: the reports go to standard error, the program's own output stays
# alone on standard output.
QUEN_SCREEN=headless "$QUEN" lib_words.qsf >out.txt 2>err.txt
cmp -s err.txt expected.err || { diff expected.err err.txt; exit 1; }
cmp -s out.txt expected.out || { diff expected.out out.txt; exit 1; }
