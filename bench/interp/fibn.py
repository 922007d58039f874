class Node:
    pass
def fib(n):
    t = Node()
    t.n = n
    if t.n < 2:
        return t.n
    return fib(t.n - 1) + fib(t.n - 2)
print(fib(25))
