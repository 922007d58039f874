import csv, os
n = 0
with open("flat.csv", "r", newline="") as src, open("out.csv", "w", newline="") as dst:
    w = csv.writer(dst, quoting=csv.QUOTE_ALL, lineterminator="\r\n")
    for name, city, amount in csv.reader(src):
        n += 1
        w.writerow([amount, name, city])
print(n, os.path.getsize("out.csv"))
