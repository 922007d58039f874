# 50,000 structures with a text each (not in the sanitizer build, some fifty
# times slower).
set -e
grep -qa __asan_init "$QUEN" && exit 0
sed -e 's/N = 5000/N = 50000/' -e 's/^Objects_texts:Start/Many:Start/' objects_texts.qsf > many.qsf
QUEN_HEAP_KB=1024 QUEN_SCREEN=headless "$QUEN" many.qsf > many.out
printf '50000\n50000\ntext 50000 %s\n' ".............................................................................................................................................................................................................................................................................." | cmp - many.out
