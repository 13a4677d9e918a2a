#!/bin/sh
# Installs what building and testing need on a fresh Debian machine: the
# native toolchain, the 32-bit MinGW-w64 cross compilers, Wine (32-bit),
# GoogleTest sources, the libraries the engine and the benchmarks use, and
# pkg-config and readelf for the test of the installed tree.
# Safe to run again: it installs only what is missing.
set -eu
packages="cmake ninja-build g++ clang libclang-rt-14-dev googletest
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
  wine wine32 libsodium-dev libssl-dev liblmdb-dev libbenchmark-dev python3 pkgconf binutils
  golang-github-bmatsuo-lmdb-go-dev"
as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }
missing=""
for p in $packages; do
  case "$p" in wine32) q="wine32:i386" ;; *) q="$p" ;; esac
  dpkg-query -W -f='${Status}' "$q" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "setup: installing$missing"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then as_root dpkg --add-architecture i386; fi
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
fi
echo "setup: all packages present"
