#!/bin/sh
# Builds kdxutil as it was before the engine's storage change (commit
# 6e408e0), for bench/run.py --before-dir: a detached git worktree of this
# repository in DIR (default /tmp/kdx-before, outside the repository), built
# with the native preset's settings into DIR/build/native. Run it from the
# repository. Prints the folder to give as --before-dir.
#
#   bench/build_before.sh [DIR [COMMIT]]
#   git worktree remove --force DIR     # when done
set -eu
dir=${1:-/tmp/kdx-before}
commit=${2:-6e408e0}
if [ ! -e "$dir" ]; then
  git worktree add --detach "$dir" "$commit" >&2
fi
cmake -S "$dir" -B "$dir/build/native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
cmake --build "$dir/build/native" --target kdxutil -- -j3 >&2
echo "$dir/build/native"
