class Node:
    pass
def build(d, k):
    n = Node()
    n.key = k
    n.left = n.right = None
    if d > 1:
        n.left = build(d - 1, k * 2)
        n.right = build(d - 1, k * 2 + 1)
    return n
def total(n):
    if n:
        return n.key + total(n.left) + total(n.right)
    return 0
print(total(build(16, 1)))
