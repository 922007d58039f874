# Every line reached the printer, every pass the list file.
set -e
python3 - <<'PY'
want = "".join("line %d\r\n" % i for i in range(1, 30001)) + "\f"
assert open("spool/LPT1.prn", "rb").read() == want.encode()
rep = open("QREPORT.LST", "rb").read().split(b"\r\n")
assert rep[0] == b"" and rep[1] == b"1" and rep[30000] == b"30000" and rep[30001:] == [b""], rep[-3:]
PY
