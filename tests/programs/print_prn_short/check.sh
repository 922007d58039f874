# What the line took is the start of the first line, and only that.
set -e
trap 'kill "$(cat holder.pid)" 2>/dev/null || true' EXIT
python3 - <<'PY'
import os
fd = os.open("lp0", os.O_RDONLY | os.O_NONBLOCK)
got = b""
while True:
    try:
        b = os.read(fd, 65536)
    except BlockingIOError:
        break
    if not b:
        break
    got += b
assert 0 < len(got) < 9000, len(got)
assert got == b"x" * len(got)
assert not os.path.exists("spool"), "nothing went to a spool file"
PY
