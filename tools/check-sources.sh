#!/usr/bin/env bash
# Fails when a source file (of the program, a test or a benchmark) is named
# in no CMakeLists.txt: the build lists its sources by name, so a file left
# out would be dead, or a test would never run, without a word. A file is
# named when its folder's CMakeLists.txt has its stem as a word (a list of
# test names) or one of the folders above it has its path.
set -euo pipefail
cd "$(dirname "$0")/.."
bad=0
while IFS= read -r f; do
    dir=$(dirname "$f")
    rel=$(basename "$f")
    found=0
    if [ -f "$dir/CMakeLists.txt" ] && grep -qw -- "$(basename "$f" .cpp)" "$dir/CMakeLists.txt"; then
        continue
    fi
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
done < <(find platform wire hash cli state link display app server check tests bench -name '*.cpp' | sort)
[ "$bad" -eq 0 ] || { echo "== sources: files the build does not compile" >&2; exit 1; }
echo "== sources: every source file is in the build"
