# Load the source afresh, kill the spinning run with SIGKILL, then check that
# the class file on disk holds every entry the loader stored.
set -eu
qnsdump="$(dirname "$QUEN")/qnsdump"
rm -f load_killed.qns
QUEN_SCREEN=headless "$QUEN" load_killed.qsf spin > /dev/null 2>&1 &
pid=$!
for i in $(seq 1 50); do [ -s load_killed.qns ] && break; sleep 0.1; done
sleep 0.5
kill -9 $pid
wait $pid 2>/dev/null || true
"$qnsdump" load_killed.qns > dump.txt || { grep PROBLEM dump.txt; exit 1; }
for k in '"load_killed" attribute "start"' '"helper" attribute "twice"' '"helper" attribute "thrice"' '"class" attribute "helper"' '"class" attribute "load_killed"'; do
  grep -q "object $k" dump.txt || { echo "missing index entry $k"; grep 'rule kind' dump.txt; exit 1; }
done
