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
line = b"x" * 40000
whole = line + b"\r\n" + line + b"\r\n" + line + b"\r\n\f"
assert len(got) > len(line) + 2 and len(got) < len(whole), len(got)
assert got == whole[:len(got)], got[40000:40010]
assert not os.path.exists("spool"), "nothing went to a spool file"
PY
