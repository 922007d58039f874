# Makes the 50 MB inputs of the file benchmarks: a text file of lines and a
# delimited file of quoted records (name, city, amount), both with CR LF.
import sys
size = int(sys.argv[1]) if len(sys.argv) > 1 else 50 * 1024 * 1024
with open("text.txt", "wb") as f:
    n, i = 0, 0
    while n < size:
        i += 1
        line = b"line %d of the text file, with some words after the number\r\n" % i
        f.write(line)
        n += len(line)
with open("flat.csv", "wb") as f:
    n, i = 0, 0
    while n < size:
        i += 1
        line = b'"Customer %d","Town %d, County","%d"\r\n' % (i, i % 977, i % 1000)
        f.write(line)
        n += len(line)
