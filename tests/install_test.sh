#!/bin/sh
# The installed tree, as a host sees it.
#   install_test.sh native SOURCE_DIR BUILD_DIR LIBDIR
#     cmake --install into a scratch prefix; checks the layout, the sonames
#     and that every installed ELF file finds its libraries relative to
#     itself; builds the example host from the sources the tree carries,
#     against the installed files only, with find_package and with
#     pkg-config, and runs both; runs the installed kdxutil.
#   install_test.sh win32 SOURCE_DIR BUILD_DIR LIBDIR
#     makes the Windows zip with cpack, checks what it holds, unpacks it,
#     cross-builds the example host against the unpacked files only and runs
#     it and the packed kdxutil.exe under Wine.
set -eu
mode=$1
src=$2
build=$3
libdir=$4
scratch=$build/install_test
rm -rf "$scratch"
mkdir -p "$scratch/run-cmake" "$scratch/run-pkgconfig"

fail() { echo "install_test: $*" >&2; exit 1; }
need() { for f in "$@"; do [ -e "$prefix/$f" ] || fail "missing from the installed tree: $f"; done; }

# The example host is built from the copy the installed tree carries; its
# configure sees only the prefix, no package registry.
configure_host() {
  cp -R "$prefix/share/doc/kdxut32/examples/host" "$scratch/host-src"
  cmake -S "$scratch/host-src" -B "$scratch/host-build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF \
    "$@" >"$scratch/host-configure.log" 2>&1 || { cat "$scratch/host-configure.log"; fail "configure of the example host failed"; }
  cmake --build "$scratch/host-build" >"$scratch/host-build.log" 2>&1 || { cat "$scratch/host-build.log"; fail "build of the example host failed"; }
  grep -qe "$src/include" -e "$src/engine" -e "$src/examples" "$scratch/host-build/build.ninja" &&
    fail "the example host's build refers to the source tree"
  return 0
}

case "$mode" in
native)
  prefix=$scratch/prefix
  cmake --install "$build" --prefix "$prefix" >"$scratch/install.log"
  need bin/kdxutil include/kdxut32.h include/rmapi32.h include/rm_status.h \
       $libdir/libkdxut32.so $libdir/libkdxut32.so.1 $libdir/libkdxut32.so.1.0.0 \
       $libdir/librmapi32.so $libdir/librmapi32.so.1 $libdir/librmapi32.so.1.0.0 \
       $libdir/cmake/kdxut32/kdxut32-config.cmake $libdir/cmake/kdxut32/kdxut32-config-version.cmake \
       $libdir/pkgconfig/kdxut32.pc $libdir/pkgconfig/rmapi32.pc \
       share/doc/kdxut32/README.md share/doc/kdxut32/docs/library.md \
       share/doc/kdxut32/docs/description-files.md share/doc/kdxut32/examples/host/host.c \
       share/doc/kdxut32/examples/customers.desc share/doc/kdxut32/examples/CASEFOLD.ACS \
       share/doc/kdxut32/lmdb/LICENSE share/doc/kdxut32/lmdb/COPYRIGHT
  if [ -e "$src/docs/kdxutil.1" ]; then need share/man/man1/kdxutil.1; fi
  # Nothing of the build's own: no static cores, no test programs.
  extra=$(cd "$prefix" && find . -name '*.a' -o -name '*test*' | head -1)
  [ -z "$extra" ] || fail "the installed tree holds $extra"

  readelf -d "$prefix/$libdir/libkdxut32.so.1.0.0" | grep -q 'SONAME.*\[libkdxut32\.so\.1\]' ||
    fail "libkdxut32 has not the soname libkdxut32.so.1"
  readelf -d "$prefix/$libdir/librmapi32.so.1.0.0" | grep -q 'SONAME.*\[librmapi32\.so\.1\]' ||
    fail "librmapi32 has not the soname librmapi32.so.1"
  for f in bin/kdxutil $libdir/libkdxut32.so.1.0.0 $libdir/librmapi32.so.1.0.0; do
    dyn=$(readelf -d "$prefix/$f")
    echo "$dyn" | grep -q '(RPATH)' && fail "$f has an RPATH entry (RUNPATH expected)"
    echo "$dyn" | grep -q "$build" && fail "$f refers to the build folder"
    echo "$dyn" | grep '(RUNPATH)' | sed 's/.*\[\(.*\)\]/\1/' | tr ':' '\n' | while read -r dir; do
      case "$dir" in '$ORIGIN'|'$ORIGIN/'*) ;; *) fail "$f has a RUNPATH entry not relative to it: $dir" ;; esac
    done
  done
  readelf -d "$prefix/bin/kdxutil" | grep -qF "[\$ORIGIN/../$libdir:" ||
    fail "kdxutil does not look for its libraries in ../$libdir"
  # librmapi32 is found beside libkdxut32 also for a host that links only
  # libkdxut32 (a host's own RUNPATH does not serve its libraries' needs).
  readelf -d "$prefix/$libdir/libkdxut32.so.1.0.0" | grep '(RUNPATH)' | grep -qF '[$ORIGIN]' ||
    fail "libkdxut32 does not look for librmapi32 beside itself"

  # The installed kdxutil runs on its own, also after the tree has moved.
  mv "$prefix" "$scratch/moved"
  prefix=$scratch/moved
  env -u LD_LIBRARY_PATH "$prefix/bin/kdxutil" --version >/dev/null || fail "the installed kdxutil does not run"

  configure_host
  "$scratch/host-build/kdxhost" "$scratch/run-cmake" >"$scratch/host-cmake.log" ||
    { cat "$scratch/host-cmake.log"; fail "the example host built with find_package failed"; }

  pc="pkg-config --define-prefix"
  pkg-config --help 2>&1 | grep -q define-prefix || pc=pkg-config
  flags=$(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" PKG_CONFIG_LIBDIR=/nonexistent \
          $pc --cflags --libs kdxut32 rmapi32) || fail "pkg-config does not know kdxut32 and rmapi32"
  cc -std=c99 -Wall -Werror -o "$scratch/kdxhost-pc" "$scratch/host-src/host.c" $flags ||
    fail "the example host does not build with the pkg-config flags"
  LD_LIBRARY_PATH="$prefix/$libdir" "$scratch/kdxhost-pc" "$scratch/run-pkgconfig" >"$scratch/host-pc.log" ||
    { cat "$scratch/host-pc.log"; fail "the example host built with pkg-config failed"; }
  ;;
win32)
  (cd "$build" && cpack -G ZIP >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log"; fail "cpack failed"; }
  zip=$(ls "$build"/package/kdxut32-*-win32.zip)
  top=$(basename "$zip" .zip)
  cmake -E tar tf "$zip" >"$scratch/zip.list"
  for f in bin/kdxut32.dll bin/rmapi32.dll bin/kdxutil.exe include/kdxut32.h include/rmapi32.h \
           $libdir/libkdxut32.dll.a $libdir/librmapi32.dll.a $libdir/kdxut32.def $libdir/kdxut32_host.def \
           $libdir/cmake/kdxut32/kdxut32-config.cmake share/doc/kdxut32/docs/library.md \
           share/doc/kdxut32/lmdb/LICENSE share/doc/kdxut32/lmdb/COPYRIGHT; do
    grep -qx "$top/$f" "$scratch/zip.list" || fail "missing from $zip: $f"
  done
  if [ -e "$src/docs/kdxutil.1" ]; then
    grep -qx "$top/share/man/man1/kdxutil.1" "$scratch/zip.list" || fail "missing from $zip: the manual page"
  fi
  (cd "$scratch" && cmake -E tar xf "$zip")
  prefix=$scratch/$top
  configure_host -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-i686.cmake"
  # The DLLs are found in the current folder: run from the unpacked bin/.
  (cd "$prefix/bin" && "$src/cmake/wine-run.sh" kdxutil.exe --version >/dev/null) ||
    fail "the packed kdxutil.exe does not run"
  (cd "$prefix/bin" && "$src/cmake/wine-run.sh" "$scratch/host-build/kdxhost.exe" "$scratch/run-cmake" \
     >"$scratch/host-cmake.log") || { cat "$scratch/host-cmake.log"; fail "the example host failed"; }
  ;;
*)
  fail "unknown mode $mode"
  ;;
esac
echo "install_test: $mode ok"
