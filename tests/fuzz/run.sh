#!/bin/sh
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) outside the CMake presets and runs them:
#   tests/fuzz/run.sh [TARGET|all] [SECONDS] [extra libFuzzer options...]
#   tests/fuzz/run.sh SECONDS        (every target, SECONDS each)
# Targets: desc (the description reader and writer), seq (the sequential
# file reader through KDXLoad), report (the statistics report), args
# (kdxutil's command-line, owner-option and key parsing), engine (the
# record manager opening and reading any bytes as a data file, with LMDB
# compiled as the engine compiles it, page checks included). Default: every
# target, 30 seconds each. New inputs go to build/fuzz/TARGET/corpus;
# the seeds in tests/fuzz/corpus (desc) and tests/fuzz/TARGET_corpus are
# only read. Exits non-zero when a fuzzer finds a fault.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
target=all
case "${1:-}" in
  desc|seq|report|args|engine|all) target=$1; shift ;;
esac
seconds=${1:-30}
[ $# -gt 0 ] && shift
CXX=${CXX:-clang++}
platform="$root/frame/check.cpp $root/frame/tracker.cpp $root/frame/heap_fault.cpp
  $root/frame/io_fault.cpp $root/frame/platform_posix.cpp"

build() {
  name=$1
  shift
  out="$root/build/fuzz/$name"
  mkdir -p "$out/corpus" "$out/work"
  # shellcheck disable=SC2086
  "$CXX" -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root" -I"$root/include" -I"$root/engine" -I"$root/tests" \
    "$root/tests/fuzz/${name}_fuzz.cpp" "$@" $platform -o "$out/${name}_fuzz"
}

run() {
  name=$1
  shift
  out="$root/build/fuzz/$name"
  seeds="$root/tests/fuzz/${name}_corpus"
  [ "$name" = desc ] && seeds="$root/tests/fuzz/corpus"
  echo "== fuzz $name: $seconds s"
  (cd "$out/work" && "$out/${name}_fuzz" -max_total_time="$seconds" -timeout=10 "$@" \
    "$out/corpus" "$seeds")
}

if [ "$target" = desc ] || [ "$target" = all ]; then
  build desc "$root"/desc/*.cpp "$root/stat/statbuf.cpp" "$root/report/text_format.cpp"
  run desc -max_len=12000 -dict="$root/tests/fuzz/desc.dict" "$@"
fi
if [ "$target" = seq ] || [ "$target" = all ]; then
  build seq "$root"/transfer/*.cpp "$root/frame/progress.cpp" "$root"/recmgr/*.cpp \
    "$root/stat/statbuf.cpp" "$root/tests/fake_engine.cpp" "$root/tests/fuzz/rm_stub.cpp"
  run seq -max_len=200000 -dict="$root/tests/fuzz/seq.dict" "$@"
fi
if [ "$target" = report ] || [ "$target" = all ]; then
  build report "$root"/report/*.cpp "$root/stat/statbuf.cpp" "$root/cli/key_layout.cpp"
  run report -max_len=34000 "$@"
fi
if [ "$target" = args ] || [ "$target" = all ]; then
  build args "$root/cli/command.cpp" "$root/cli/command_line.cpp" "$root/cli/nearest_word.cpp" \
    "$root/cli/owner_options.cpp" \
    "$root/cli/arguments.cpp" "$root/cli/console.cpp" "$root/cli/key_segments.cpp" \
    "$root/cli/io_seam.cpp" "$root/cli/platform_posix.cpp"
  run args -max_len=4096 -dict="$root/tests/fuzz/args.dict" "$@"
fi
if [ "$target" = engine ] || [ "$target" = all ]; then
  seeds="$root/build/fuzz/engine/seeds"
  mkdir -p "$seeds"
  cp "$root"/tests/data/engine_*.dat "$seeds/"
  out="$root/build/fuzz/engine"
  # LMDB as the engine compiles it (engine/lmdb_sources.cmake: the same
  # patches, its assertions on, no alignment check: it reads sub-pages in
  # place, 2-byte aligned), instrumented too.
  mkdir -p "$out/lmdb"
  cmake -DRM_LMDB_DIR="$out/lmdb" -P "$root/engine/lmdb_sources.cmake"
  for c in mdb midl; do
    "${CC:-clang}" -g -O1 -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined \
      -fno-sanitize=alignment -D_FILE_OFFSET_BITS=64 -w -I"$root" -c "$out/lmdb/$c.c" -o "$out/lmdb/$c.o"
  done
  build engine -I"$out/lmdb" $(ls "$root"/engine/*.cpp | grep -v win32) "$out/lmdb/mdb.o" \
    "$out/lmdb/midl.o" -lcrypto -lpthread
  echo "== fuzz engine: $seconds s"
  (cd "$out/work" && "$out/engine_fuzz" -max_total_time="$seconds" -timeout=10 -max_len=140000 "$@" \
    "$out/corpus" "$seeds")
fi
