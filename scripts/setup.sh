#!/bin/sh
# Installs what building and testing need on a fresh Debian machine: the
# native toolchain, the 32-bit MinGW-w64 cross compilers, Wine (32-bit),
# GoogleTest sources, the libraries the engine and the benchmarks use
# (liblmdb-dev only for the benchmark that compares the engine with plain
# LMDB), pkg-config and readelf for the test of the installed tree, patch
# for the engine's changes to LMDB, and the C sources of LMDB 0.9.24 that
# both builds of the engine compile (see below).
# Safe to run again: it installs and fetches only what is missing.
set -eu
packages="cmake ninja-build g++ clang libclang-rt-14-dev googletest
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
  wine wine32 libssl-dev liblmdb-dev libbenchmark-dev python3 pkgconf binutils
  dpkg-dev patch"
as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }
# Another package installation (an unattended upgrade, a second setup) holds
# apt's or dpkg's lock: wait for it, saying so, rather than fail at once. apt
# itself waits as well (DPkg::Lock::Timeout), for a lock taken between the
# look and the call.
apt_locks="/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock
  /var/cache/apt/archives/lock"
wait_for_apt() {
  command -v lslocks >/dev/null 2>&1 || return 0
  said=""
  while holder=$(lslocks -n -r -o PATH,COMMAND,PID 2>/dev/null | while read -r path command pid; do
          for l in $apt_locks; do
            if [ "$path" = "$l" ]; then echo "$command (process $pid) holds $path"; fi
          done
        done | head -n 1) && [ -n "$holder" ]; do
    if [ -z "$said" ]; then
      echo "setup: waiting for another package installation to finish: $holder"
      said=1
    fi
    sleep 3
  done
}
apt_get() { wait_for_apt; as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=1800 "$@"; }
missing=""
for p in $packages; do
  case "$p" in wine32) q="wine32:i386" ;; *) q="$p" ;; esac
  dpkg-query -W -f='${Status}' "$q" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "setup: installing$missing"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then as_root dpkg --add-architecture i386; fi
  apt_get update -qq
  apt_get install -y -qq --no-install-recommends $missing
fi
echo "setup: all packages present"

# LMDB's sources: Debian's source package lmdb 0.9.24-1 (bookworm), unpacked
# by dpkg-source with Debian's patches applied (they change only the
# Makefile and the Doxyfile, not the C sources) into $lmdb_dir, where
# engine/lmdb_sources.cmake looks for libraries/liblmdb. Fetched only when
# that folder is not there. When apt cannot find the source package, the
# deb-src entries its sources lack are added in $deb_src: the URIs, suites,
# components and keys of its own deb entries (scripts/apt_deb_src.sh).
lmdb_version=0.9.24-1
lmdb_dir=/usr/local/src/lmdb-0.9.24
deb_src=/etc/apt/sources.list.d/lmdb-source.sources
if [ ! -f "$lmdb_dir/libraries/liblmdb/mdb.c" ]; then
  echo "setup: fetching the sources of lmdb $lmdb_version"
  if ! apt-get source --download-only --print-uris "lmdb=$lmdb_version" >/dev/null 2>&1; then
    entries=$(sh "$(dirname "$0")/apt_deb_src.sh" /etc/apt "$deb_src")
    if [ -n "$entries" ]; then
      echo "setup: adding the deb-src entries of apt's deb entries in $deb_src"
      printf '%s\n' "$entries" | as_root tee "$deb_src" >/dev/null
      apt_get update -qq
    fi
  fi
  work=$(mktemp -d)
  trap 'as_root rm -rf "$work"' EXIT
  # apt fetches as its own user where it can write the folder.
  if id _apt >/dev/null 2>&1; then as_root chown _apt "$work"; fi
  (cd "$work" && as_root apt-get source --download-only -qq "lmdb=$lmdb_version")
  (cd "$work" && as_root dpkg-source -x "lmdb_$lmdb_version.dsc" unpacked >/dev/null)
  as_root mkdir -p "$(dirname "$lmdb_dir")"
  as_root rm -rf "$lmdb_dir"
  as_root mv "$work/unpacked" "$lmdb_dir"
fi
echo "setup: LMDB sources in $lmdb_dir"
