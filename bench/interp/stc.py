class P:
    pass
p = P()
p.count = 0
p.sum = 0
for i in range(1, 2001):
    for j in range(1, 1001):
        p.count = p.count + 1
        p.sum = p.sum + j
print(p.count)
print(p.sum)
