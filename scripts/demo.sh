#!/bin/sh
# The main job, end to end on our record manager: builds the library, the
# engine and kdxutil (natively and as the 32-bit Windows DLL), then creates
# a data file from examples/people.desc (two keys), loads the 3000 records
# of examples/people.seq into it, saves it in the order of its second key
# (the name), prints its statistics report, then clones it in the order of
# that key (a fresh, compacted file of the same layout) and prints the
# clone's report. Files go to build/demo/.
set -eu
cd "$(dirname "$0")/.."
for preset in native win32; do
  echo "== building ($preset)"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" >/dev/null
done
echo "   shipped DLL: build/win32/kdxut32.dll"
kdxutil=build/native/kdxutil
demo=build/demo
rm -rf "$demo"
mkdir -p "$demo"
step() { echo; echo "\$ $*"; "$@"; }
step "$kdxutil" create examples/people.desc "$demo/people.dat"
step "$kdxutil" load examples/people.seq "$demo/people.dat"
step "$kdxutil" save "$demo/people.dat" "$demo/people-by-name.seq" --key 1
echo
echo "first records of $demo/people-by-name.seq, in name order (the byte 26 that ends each record's data shown as ~):"
head -c 420 "$demo/people-by-name.seq" | tr -d '\r' | tr '\032' '~' | head -4
step "$kdxutil" stat "$demo/people.dat"
step "$kdxutil" clone "$demo/people.dat" "$demo/people-by-name.dat" --key 1
step "$kdxutil" stat "$demo/people-by-name.dat"
