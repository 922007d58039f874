# The full tree: 16 levels, 65,535 nodes, keys 1 to 65,535, under the default
# heap budget and under 2 MB, where the recursion itself flushes (not in the
# sanitizer build, some fifty times slower).
set -e
grep -qa __asan_init "$QUEN" && exit 0
sed -e 's/Build(12, 1)/Build(16, 1)/' -e 's/^Objects_tree:Start/Full:Start/' objects_tree.qsf > full.qsf
QUEN_SCREEN=headless "$QUEN" full.qsf > full.out
printf '2147450880\n65535\n2147450880\n65535\n' | cmp - full.out
rm -f full.qns
QUEN_HEAP_KB=2048 QUEN_SCREEN=headless "$QUEN" full.qsf > small.out
printf '2147450880\n65535\n2147450880\n65535\n' | cmp - small.out
