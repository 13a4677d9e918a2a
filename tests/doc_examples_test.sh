#!/bin/sh
# The example descriptions of docs/description-files.md read as the manual
# says: each indented block of its Examples section, written to a file, is
# checked with kdxutil describe (blocks without "record=" as one key) and,
# for a whole file, created with kdxutil create.
#   doc_examples_test.sh SOURCE_DIR KDXUTIL
set -eu
src=$1
kdxutil=$2
work=$(dirname "$kdxutil")/doc_examples
rm -rf "$work"
mkdir -p "$work"
cp "$src/examples/CASEFOLD.ACS" "$work/"
awk -v out="$work/example" '
  /^## / { inside = ($0 == "## Examples") }
  !inside { next }
  /^    / { if (!open) { n++; open = 1 } print substr($0, 5) > (out n ".desc"); next }
  /^$/ { if (open) print "" > (out n ".desc"); next }
  { open = 0 }
' "$src/docs/description-files.md"
count=0
for f in "$work"/example*.desc; do
  [ -e "$f" ] || break
  count=$((count + 1))
  name=$(basename "$f" .desc)
  if grep -q "record=" "$f"; then whole=1; set -- describe; else whole=0; set -- describe --one-key; fi
  (cd "$work" && "$kdxutil" "$@" "$name.desc" >/dev/null) ||
    { echo "doc_examples_test: $name of docs/description-files.md does not read:" >&2; cat "$f" >&2; exit 1; }
  if [ "$whole" = 1 ]; then
    (cd "$work" && "$kdxutil" create "$name.desc" "$name.dat" >/dev/null 2>&1) ||
      { echo "doc_examples_test: the record manager refuses $name of docs/description-files.md:" >&2; cat "$f" >&2; exit 1; }
  fi
done
[ "$count" -gt 0 ] || { echo "doc_examples_test: no examples found in docs/description-files.md" >&2; exit 1; }
echo "doc_examples_test: $count examples read"
