# Array filling: 100,000 elements, then read back and summed (100 x 1000 steps,
# as the Quen program counts them).
a = [None]
for j in range(0, 100):
    for i in range(1, 1001):
        n = j * 1000 + i
        a.append(n * 7919 % 1000)
s = 0
for j in range(0, 100):
    for i in range(1, 1001):
        n = j * 1000 + i
        s = s + a[n]
print(len(a) - 1, s)
