# The bytes each port's spool file and each copy must hold.
set -e
python3 - <<'PY'
import os, stat
doc = b"one\r\ntwo\fthree\n\f\nlast"
# Lines end in CR LF unless they end in a form feed; a final form feed unless asked not to.
printed = b"one\r\ntwo\fthree\r\n\flast\r\n"
want = {
    "spool/LPT1.prn": b"ab\x1ac" + b"A" + printed + b"\f",   # the port takes 0x1A as it is
    "spool/COM1.prn": b"-aux -" + b"com" + b"\n",            # aux: 0x1A printed as a blank
    "spool/LPT2.prn": printed + b"\f",
    "spool/COM3.prn": printed,
    "spool/LPT3.prn": b"a       b\r\nc\r\n\r\n \r\nd\r\n\f",
    "copy.txt": doc, "lpt": doc, "s": doc,
    "target.txt": b"keep\n",
}
for name, data in want.items():
    got = open(name, "rb").read()
    assert got == data, "%s: %r" % (name, got)
for name in os.listdir("spool"):
    mode = os.stat("spool/" + name).st_mode
    assert stat.S_IMODE(mode) == 0o600, name + " is not 0600"
assert stat.S_IMODE(os.stat("spool").st_mode) == 0o700
assert os.path.islink("link") and stat.S_ISFIFO(os.stat("fifo").st_mode)
assert not os.path.exists("../x") and sorted(os.listdir("subdir")) == [".keep"]
assert sorted(os.listdir("spool")) == ["COM1.prn", "COM3.prn", "LPT1.prn", "LPT2.prn", "LPT3.prn"]
PY
