#!/bin/sh
# kdxutil's includes form layers: no file in cli/ includes, directly or
# through others, a module (a header and its source) that includes it
# back. Every "#include "cli/..."" becomes an edge from the including
# module to the included one; tsort fails on a cycle and names it.
#   cli_include_layers_test.sh SOURCE_DIR
set -eu
dir=$1/cli
edges=""
for f in "$dir"/*.h "$dir"/*.cpp; do
  from=$(basename "$f")
  from=${from%.*}
  for to in $(sed -n 's|^#include "cli/\([^"]*\)\.h".*|\1|p' "$f"); do
    edges="$edges$from $to
"
  done
done
if ! printf '%s' "$edges" | tsort >/dev/null; then
  echo "cli/: the includes above run in a cycle" >&2
  exit 1
fi
