# Array sorting: 100,000 elements filled and sorted as text (without regard to
# case, over 21 characters), ascending and descending.
a = []
for j in range(0, 100):
    for i in range(1, 1001):
        n = j * 1000 + i
        a.append("k" + str(n * 7919 % 100003))
a.sort(key=lambda v: v[:21].lower())
print(a[0], a[49999], a[99999])
a.sort(key=lambda v: v[:21].lower(), reverse=True)
print(a[0], a[49999], a[99999])
