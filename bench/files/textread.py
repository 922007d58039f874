n = c = 0
with open("text.txt", "r", newline="") as f:
    for line in f:
        n += 1
        c += len(line.rstrip("\r\n"))
print(n, c)
