#!/bin/sh
# Builds and runs every test: native, native under AddressSanitizer and
# UndefinedBehaviorSanitizer, native under ThreadSanitizer, and the 32-bit
# Windows build under Wine; then a short run of every fuzz target.
set -eu
cd "$(dirname "$0")/.."
for preset in native asan tsan win32; do
  echo "== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  if [ "$preset" = win32 ]; then
    cmake/wine-run.sh --version  # creates the private Wine prefix once, before tests run in parallel
  fi
  echo "== $preset: test"
  ctest --preset "$preset" -j2
done
if [ -x tests/fuzz/run.sh ]; then
  echo "== fuzz: a short run of every fuzz target"
  tests/fuzz/run.sh all 12
fi
echo "== all tests passed"
