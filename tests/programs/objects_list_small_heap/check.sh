# 1,000,000 nodes under a heap budget of 2 MB: most of them live in the swap
# file and come back as the walk reaches them (not in the sanitizer build).
set -e
grep -qa __asan_init "$QUEN" && exit 0
sed -e 's/N = 20000/N = 1000000/' -e 's/^Objects_list_small_heap:Start/Million:Start/' objects_list_small_heap.qsf > million.qsf
QUEN_HEAP_KB=2048 QUEN_SCREEN=headless "$QUEN" million.qsf > million.out
printf '1000000\n499500000\n1000000\n' | cmp - million.out
