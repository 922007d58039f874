# Methods of 20,000 and 65,000 lines, generated here; each adds 1 to 7 in
# turn, so the sum is known (the 65,000-line one is left to the normal build).
set -e
gen() {
  local name=$1 count=$2
  {
    echo "$name:Start"
    echo "  Quen:Say(Long())"
    echo "Long()"
    echo "  New (S)"
    awk -v n="$count" 'BEGIN { for (i = 0; i < n; i++) printf "  S = S + %d\n", i % 7 + 1 }'
    echo "  Return (S)"
  } > "$name.qsf"
}
gen lines20k 20000
QUEN_SCREEN=headless "$QUEN" lines20k.qsf > lines20k.out
echo 79997 | cmp - lines20k.out
grep -qa __asan_init "$QUEN" && exit 0
gen lines65k 65000
QUEN_SCREEN=headless "$QUEN" lines65k.qsf > lines65k.out
echo 259995 | cmp - lines65k.out
