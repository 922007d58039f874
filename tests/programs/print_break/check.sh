set -e
printf 'line 1\r\nline 2\r\nline 3\r\n\f' | cmp - spool/LPT1.prn
grep -q "Stopped by Ctrl-Break" actual.err
