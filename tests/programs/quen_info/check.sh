#!/usr/bin/env bash
# The system's version is the kernel's major and minor number.
set -u
v=$(uname -r | sed -E 's/^([0-9]+)\.([0-9]+).*/\1 \2/')
set -- $v
minor=$2
[ "$minor" != 0 ] && [ $((minor % 10)) = 0 ] && minor=$((minor / 10))
grep -qx "dosver $1.$minor" actual.out || { echo "dosver: $(grep dosver actual.out), want $1.$minor"; exit 1; }
