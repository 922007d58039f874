# The question is asked in a box over the status window.
set -e
python3 - <<'PY'
text = open("actual.dump", encoding="utf-8").read()
ask = text[text.index("=== dump ask"):text.index("--- attr")]
assert "\u2502Continue generating report?" in ask, ask
assert "Yes" in ask and "No" in ask
PY
