n = 0
for i in range(1, 20001):
    s = "s"
    for j in range(1, 101):
        s = s + "x"
    n = n + 1
print(n)
print(s)
