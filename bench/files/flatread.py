import csv
n = s = 0
with open("flat.csv", "r", newline="") as f:
    for row in csv.reader(f):
        n += 1
        s += int(row[2])
print(n, s)
