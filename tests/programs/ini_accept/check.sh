# The second start: the file written by the first run is read back. It is not
# written again, nothing is reported, and the screen is the same.
set -eu
cp quen.ini first.ini
QUEN_KEYS=keys QUEN_DUMP=second.dump QUEN_INI="$PWD/quen.ini" "$QUEN" ini_accept.qsf >second.out 2>&1
cmp first.ini quen.ini || { echo "the file was changed by the second start"; exit 1; }
[ ! -s second.out ] || { echo "the second start reported:"; cat second.out; exit 1; }
cmp expected.dump second.dump || { echo "second start: screen differs"; diff expected.dump second.dump | head; exit 1; }
# A copy with changed colours: the first block's normal colour is overwritten
# by the second block; the second block's border and shadow take effect.
sed -e '0,/^+Normal=/s/^+Normal=.*/+Normal=Yellow\/Blue\r/' \
    -e '/^Window=default/,$s/^+Border=.*/+Border=Light Cyan\/Blue\r/' \
    -e '/^Window=default/,$s/^+Shadow=.*/+Shadow=Black\/Black\r/' first.ini >changed.ini
grep -c 'Yellow/Blue' changed.ini | grep -qx 3 || { echo "the copy was not changed as meant"; cat -A changed.ini; exit 1; }
QUEN_KEYS=keys QUEN_DUMP=third.dump QUEN_INI="$PWD/changed.ini" "$QUEN" ini_accept.qsf >third.out 2>&1
[ ! -s third.out ] || { echo "the changed file was reported:"; cat third.out; exit 1; }
cmp changed.dump third.dump || { echo "changed file: screen differs"; diff changed.dump third.dump | head -20; exit 1; }
