#!/bin/sh
# Builds both configurations and runs kdxutil.
set -eu
cd "$(dirname "$0")/.."
for preset in native win32; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
echo "== build/native/kdxutil --help"
build/native/kdxutil --help
