# Class:Write wrote the source back (CR LF lines): the entry added from the
# indented block stands as a source holds it (its header at the start of a
# line, the body indented below), so the written file loads again with the
# same methods; the old source was kept as a backup.
tr -d '\r' <held_args.qsf >written.txt
grep -qx 'Added:Twice(X)' written.txt && grep -A1 -x 'Added:Twice(X)' written.txt | grep -qx '  New (Y)' &&
  [ -f held_args.bak ]
