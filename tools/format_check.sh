#!/usr/bin/env bash
# The C++ files a change touched, in the project's clang-format style
# (.clang-format): the files that differ between HEAD (with what is not yet
# committed) and its merge base with main, that still exist.  On main
# itself there is no change to check.  Prints each file that clang-format
# would change with the first lines of the difference, and fails when there
# is one; fix them with `clang-format -i FILE`.  Exits 77 (skipped) outside
# a git checkout or without clang-format.
#   format_check.sh [SOURCE]   (default: this checkout)
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root"
command -v clang-format >/dev/null 2>&1 || { echo "format check: no clang-format, skipped"; exit 77; }
git rev-parse --git-dir >/dev/null 2>&1 || { echo "format check: not a git checkout, skipped"; exit 77; }
base="$(git merge-base HEAD main 2>/dev/null || true)"
[ -n "$base" ] || { echo "format check: no branch main to compare with, skipped"; exit 77; }

mapfile -t files < <(git diff --name-only --diff-filter=d "$base" -- '*.cpp' '*.h' '*.inc' | sort -u)
bad=0
for f in "${files[@]}"; do
  [ -f "$f" ] || continue
  if ! difference="$(clang-format --style=file "$f" | diff -u "$f" - )"; then
    echo "format check: $f is not in the project's style:"
    echo "$difference" | head -20
    bad=$((bad + 1))
  fi
done
echo "format check: ${#files[@]} changed file(s) since $(git rev-parse --short "$base"), $bad not in style"
[ "$bad" -eq 0 ]
