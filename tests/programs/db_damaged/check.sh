#!/usr/bin/env bash
# Nothing the program was given changed; nothing it refused was made.
set -e
md5sum -c --quiet sums
for f in new1.dbf new2.dbf new3.dbf new4.dbf new4.ntx; do [ ! -e $f ] || { echo "$f made"; exit 1; }; done
