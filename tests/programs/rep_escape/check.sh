# Both prints after a condition that left the escape state set went out whole.
set -e
printf 'one\r\ntwo\r\n' | cmp - spool/LPT1.prn
printf 'one\r\ntwo\r\n' | cmp - spool/LPT2.prn
