#!/usr/bin/env bash
# Formats the lines changed since BASE (default: main) with the project's
# .clang-format, through git clang-format: committed, staged and unstaged
# changes of tracked files alike; untracked files are left out (git add them
# first). Lines nobody touched keep their layout, so a diff stays about its
# subject. BASE may be any commit; for a branch name the lines count from where
# this branch left it, not from its current tip, so that changes made on the
# other branch meanwhile are not reformatted here. Tables laid out by hand sit
# between `// clang-format off` and `// clang-format on` and are never touched.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
base=${1:-main}

"$root/scripts/bootstrap.sh"
cd "$root"
fork=$(git merge-base "$base" HEAD)
# --force: the formatted files are the working files, unstaged changes included.
git clang-format --force --binary clang-format "$fork"
