# The full tree: 16 levels, 65,535 nodes, keys 1 to 65,535 (not in the
# sanitizer build, some fifty times slower).
set -e
grep -qa __asan_init "$QUEN" && exit 0
sed -e 's/Build(12, 1)/Build(16, 1)/' -e 's/^Objects_tree:Start/Full:Start/' objects_tree.qsf > full.qsf
QUEN_SCREEN=headless "$QUEN" full.qsf > full.out
printf '2147450880\n65535\n2147450880\n65535\n' | cmp - full.out
