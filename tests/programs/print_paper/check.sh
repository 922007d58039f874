# What the line nobody read did take: the start of the printout, in order.
set -e
trap 'kill "$(cat holder.pid)" 2>/dev/null || true' EXIT
python3 - <<'PY'
import os, errno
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
line = b"x" * 9000 + b"\r\n"
whole = line * 9 + b"\f"
assert len(got) > len(line) and len(got) < len(whole), len(got)
assert got == whole[:len(got)], len(got)
assert not os.path.exists("spool"), "nothing went to a spool file"
PY
