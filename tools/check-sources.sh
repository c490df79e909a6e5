#!/usr/bin/env bash
# Fails when a source file of the program (not a test, not a benchmark) is
# named in no CMakeLists.txt of its folder or a folder above it: the build
# lists its sources by name, so a file left out would be dead without a word.
set -euo pipefail
cd "$(dirname "$0")/.."
bad=0
while IFS= read -r f; do
    dir=$(dirname "$f")
    rel=$(basename "$f")
    found=0
    while :; do
        if [ -f "$dir/CMakeLists.txt" ] && grep -qE "(^|[ (/])$rel([ )]|\$)" "$dir/CMakeLists.txt"; then
            found=1
            break
        fi
        [ "$dir" = . ] && break
        rel="$(basename "$dir")/$rel"
        dir=$(dirname "$dir")
    done
    if [ "$found" -eq 0 ]; then
        echo "$f: named in no CMakeLists.txt" >&2
        bad=1
    fi
done < <(find platform cli state link display app server tools/check -name '*.cpp' | sort)
[ "$bad" -eq 0 ] || { echo "== sources: files the build does not compile" >&2; exit 1; }
echo "== sources: every source file is in the build"
