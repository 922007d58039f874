# String building: 100,000 appends, 1,000 strings of 100 pieces each.
l = 0
for i in range(1, 1001):
    s = "s"
    for j in range(1, 101):
        s = s + "x"
    l = l + len(s)
print(l)
print(s[94:])
