# What the line took (one read takes all a pipe of one page holds) is the
# start of the first line, and only that; nothing went to a spool file.
set -e
trap 'kill "$(cat holder.pid)" 2>/dev/null || true' EXIT
dd if=lp0 of=got bs=65536 count=1 iflag=nonblock status=none
n=$(wc -c <got)
[ "$n" -gt 0 ] && [ "$n" -lt 9000 ] || { echo "the line took $n bytes"; exit 1; }
[ -z "$(tr -d x <got)" ] || { echo "the line took more than x's"; exit 1; }
[ ! -e spool ]
