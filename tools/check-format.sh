#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what clang-format makes of it
# (.clang-format). `clang-format -i FILE` mends one.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    echo "== format: not a git checkout, skipped"
    exit 0
fi
files=()
while IFS= read -r -d '' f; do
    [ -e "$f" ] && files+=("$f")
done < <(git ls-files -z -- '*.cpp' '*.h')
clang-format --dry-run --Werror "${files[@]}"
echo "== format: ${#files[@]} files as clang-format writes them"
