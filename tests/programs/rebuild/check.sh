# The program ran above (Start printed 16). Now rebuild from scratch with -r:
# nothing runs, the class file is sound, and it holds one index key per
# method and per class declaration (plus the implicit class entries).
set -eu
qnsdump="$(dirname "$QUEN")/qnsdump"
rm -f rebuild.qns
out=$("$QUEN" -r rebuild.qsf)
[ -z "$out" ] || { echo "the rebuild ran the program: $out"; exit 1; }
"$qnsdump" rebuild.qns > dump.txt || { grep PROBLEM dump.txt; exit 1; }
keys=$(grep -E '^  rule kind 0 object' dump.txt | sed -E 's/.*object "([^"]*)" attribute "([^"]*)".*/\1:\2/' | sort | tr '\n' ' ')
want="class:circle class:quen class:rebuild class:shape class:square quen:helper rebuild:start shape:describe square:area circle:area "
for k in $want; do
  case " $keys " in *" $k "*) ;; *) echo "missing key $k in: $keys"; exit 1 ;; esac
done
n=$(echo "$keys" | wc -w)
[ "$n" = 10 ] || { echo "expected 10 keys, got $n: $keys"; exit 1; }
