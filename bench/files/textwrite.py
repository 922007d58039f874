import os
n = 0
with open("text.txt", "r", newline="") as src, open("copy.txt", "w", newline="") as dst:
    for line in src:
        n += 1
        dst.write(line.rstrip("\r\n") + "\r\n")
print(n, os.path.getsize("copy.txt"))
