#!/usr/bin/env bash
# Builds Quen and runs every test: unit tests, Quen programs and terminal tests,
# first in a normal build, then in a build with AddressSanitizer and
# UndefinedBehaviorSanitizer (plus a short run of each fuzz target).
#   scripts/test.sh            both builds
#   scripts/test.sh --quick    the normal build only
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
quick=0
[ "${1:-}" = "--quick" ] && quick=1

echo "== normal build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUEN_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

[ $quick = 1 ] && exit 0

echo "== sanitizer build"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
CC=clang CXX=clang++ cmake -S . -B build-san -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUEN_SANITIZE=ON -DQUEN_FUZZ=ON >/dev/null
cmake --build build-san -j "$jobs"
ctest --test-dir build-san --output-on-failure -j "$jobs"

echo "== fuzz (short runs)"
for f in build-san/*_fuzz; do
  [ -f "$f" ] && [ -x "$f" ] || continue  # not the corpus folders beside them
  name=$(basename "$f")
  corpus=tests/fuzz/corpus/${name%_fuzz}
  mkdir -p build-san/fuzz-$name
  # Absolute paths: a target may change its directory (the program fuzz runs
  # programs in a directory of their own).
  "$f" -max_total_time=10 -timeout=5 -rss_limit_mb=2048 -artifact_prefix="$PWD/build-san/" "$PWD/build-san/fuzz-$name" \
    $( [ -d "$corpus" ] && echo "$PWD/$corpus" ) 2>&1 | tail -2
done
echo "all tests passed"
