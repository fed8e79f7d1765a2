#!/usr/bin/env bash
# Formats the lines changed since BASE with the project's .clang-format,
# through git clang-format: committed, staged and unstaged changes of tracked
# files alike; untracked files are left out (git add them first).
#
#   scripts/format.sh [BASE]          format the changed lines in place
#   scripts/format.sh --check [BASE]  change nothing; fail, showing the
#                                     layout wanted, when a changed line is
#                                     not formatted
#
# BASE may be any commit. Without one, lines count from the last commit that
# .git-blame-ignore-revs lists, the commit that formatted the whole tree: since
# then every line of C and C++ is formatted, so the lines changed since it are
# all that can be out of layout. For a branch name the lines count from where
# this branch left it, not from its current tip, so that changes made on the
# other branch meanwhile are not looked at here. Tables laid out by hand sit
# between `// clang-format off` and `// clang-format on` and are never touched.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
fi

"$root/scripts/bootstrap.sh"
cd "$root"
if [ $# -ge 1 ]; then
  base=$1
else
  base=$(grep -E '^[0-9a-f]{40}$' .git-blame-ignore-revs | tail -n 1)
fi

if ! git cat-file -e "$base^{commit}" 2>/dev/null; then
  # A shallow clone may not hold the base: then every file is looked at.
  echo "format.sh: $base is not in this clone; looking at every file" >&2
  files=()
  while IFS= read -r -d '' f; do files+=("$f"); done < <(git ls-files -z -- '*.c' '*.h' '*.cpp' '*.hpp' '*.inl' '*.ipp')
  if [ "$check" = 1 ]; then
    exec clang-format --dry-run -Werror "${files[@]}"
  fi
  exec clang-format -i "${files[@]}"
fi

fork=$(git merge-base "$base" HEAD)
# C and C++ alone, as above: git clang-format would take JSON files as well
# (CMakePresets.json), where one changed line makes the whole file one
# statement to lay out anew.
extensions=c,h,cpp,hpp,inl,ipp
if [ "$check" = 1 ]; then
  # git clang-format --diff prints the changes it would make, or a line
  # saying there are none; its exit status does not tell them apart.
  out=$(git clang-format --diff --binary clang-format --extensions "$extensions" "$fork" -- 2>&1) || true
  case "$out" in
    "" | "no modified files to format" | "clang-format did not modify any files") exit 0 ;;
  esac
  echo "format.sh: these changed lines are not laid out as .clang-format says (scripts/format.sh formats them):"
  printf '%s\n' "$out"
  exit 1
fi
# --force: the formatted files are the working files, unstaged changes included.
git clang-format --force --binary clang-format --extensions "$extensions" "$fork"
