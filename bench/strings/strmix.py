# A mix of string methods, 100,000 rounds: cut, insert, search, case, padding,
# a picture and reading the number back.
s = "The quick brown fox jumps over the lazy dog"
n = 0
for i in range(0, 100):
    for j in range(1, 1001):
        k = i * 1000 + j
        p = k % 40
        t = s[p:p + 5]
        n = n + len(t[:2] + "--" + t[2:])
        n = n + s.lower().find(t.lower()) + 1
        n = n + len(t.upper().ljust(8)[:8])
        n = n + int(f"{k:7,}".replace(",", "")) % 1000
print(n)
