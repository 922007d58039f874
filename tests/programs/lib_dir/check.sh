# Lists a directory of known files: names, sizes (one beyond 32 bits, sparse),
# modification times (UTC) and a subdirectory.
set -e
export TZ=UTC
mkdir w
cp lib_dir.qsf w/
cd w
printf 'hello' > alpha.txt
: > Beta.TXT
printf 'abc' > gamma.bak
printf 'xy' > noext
printf '1234567' > zeta.md
printf 'long' > 'Long file name here.txt'
printf 'h' > .hidden.txt
mkdir Docs .git
printf 'in' > Docs/inner.txt
truncate -s 5000000000 big.dat
for f in alpha.txt Beta.TXT gamma.bak noext 'Long file name here.txt' .hidden.txt Docs/inner.txt big.dat; do
  touch -d '2001-02-03 04:05:06' "$f"
done
touch -d '1999-12-31 23:59:58' zeta.md
QUEN_SCREEN=headless QUEN_INI=../quen2.ini "$QUEN" lib_dir.qsf > ../run2.out
cd ..
diff want.out run2.out
