# The same list with 1,000,000 nodes under the default heap budget (the
# sanitizer build, some fifty times slower, keeps to the 20,000 of the main run).
set -e
grep -qa __asan_init "$QUEN" && exit 0
sed -e 's/N = 20000/N = 1000000/' -e 's/^Objects_list:Start/Million:Start/' objects_list.qsf > million.qsf
QUEN_SCREEN=headless "$QUEN" million.qsf > million.out
printf '1000000\n499500000\n1000000\n' | cmp - million.out
