#!/bin/sh
# Builds the description reader's fuzz target with clang (libFuzzer,
# AddressSanitizer, UndefinedBehaviorSanitizer) outside the CMake presets
# and runs it for the given number of seconds (default 30).
#   tests/fuzz/run.sh [SECONDS] [extra libFuzzer options...]
# New inputs go to build/fuzz/corpus; the seeds in tests/fuzz/corpus are
# only read. Exits non-zero when the fuzzer finds a fault.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-30}
[ $# -gt 0 ] && shift
out="$root/build/fuzz"
mkdir -p "$out/corpus" "$out/work"
CXX=${CXX:-clang++}
"$CXX" -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" -I"$root/include" \
  "$root/tests/fuzz/desc_fuzz.cpp" "$root"/desc/*.cpp "$root/stat/statbuf.cpp" "$root/report/text_format.cpp" \
  "$root/frame/check.cpp" "$root/frame/tracker.cpp" "$root/frame/heap_fault.cpp" "$root/frame/io_fault.cpp" \
  "$root/frame/platform_posix.cpp" \
  -o "$out/desc_fuzz"
cd "$out/work"
exec "$out/desc_fuzz" -max_total_time="$seconds" -max_len=12000 -timeout=10 \
  -dict="$root/tests/fuzz/desc.dict" "$@" \
  "$out/corpus" "$root/tests/fuzz/corpus"
