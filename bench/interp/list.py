import sys
class Node:
    pass
def make(i, nxt):
    n = Node()
    n.value = i
    n.next = nxt
    n.label = "node " + str(i) + " of the list, with a tail that takes the string past a hundred characters ........"
    return n
N = int(sys.argv[1])
R = int(sys.argv[2])
count = 0
s = 0
for r in range(R):
    head = None
    i = 0
    while i < N:
        i += 1
        head = make(i, head)
    p = head
    while p:
        count += 1
        s += p.value % 1000
        p = p.next
print(count if count else "")
print(s if s else "")
