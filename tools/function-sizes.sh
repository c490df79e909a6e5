#!/usr/bin/env bash
# Lists the longest functions of the program's own code (not tests, not
# benchmarks), longest first, as "LINES FILE:LINE NAME":
#   bash tools/function-sizes.sh            the ten longest
#   bash tools/function-sizes.sh -n 30      the thirty longest
#   bash tools/function-sizes.sh -n 0 --max 80   fails (listing them) when one is longer than 80
# A function runs from the first line of its signature to its closing brace,
# both counted. It relies on the clang-format layout of this tree: a
# definition starts in column 0 and its body ends with "}" alone in column 0.
set -euo pipefail
cd "$(dirname "$0")/.."
count=10
max=0
while [ $# -gt 0 ]; do
    case $1 in
        -n) count=$2; shift 2 ;;
        --max) max=$2; shift 2 ;;
        *) echo "usage: $0 [-n COUNT] [--max LINES]" >&2; exit 2 ;;
    esac
done
dirs=(platform wire hash cli state link display app server check)
files=()
for d in "${dirs[@]}"; do
    [ -d "$d" ] || continue
    while IFS= read -r f; do files+=("$f"); done < <(find "$d" -name '*.cpp' | sort)
done
sizes=$(awk '
    FNR == 1 { sig = 0; body = 0 }
    # A signature: column 0, a name followed by "(", not a declaration, not
    # a preprocessor line, comment, initialiser or closing brace.
    !body && !sig && /^[A-Za-z_][^=;]*\(/ && !/^(#|\/\/|namespace|extern "C")/ {
        sig = 1; start = FNR; name = $0
        sub(/\(.*/, "", name); sub(/.*[ *&]/, "", name)
    }
    sig && !body {
        if ($0 ~ /;[ \t]*$/ && $0 !~ /\{/) { sig = 0; next }
        if ($0 ~ /\{[ \t]*$/) { body = 1; sig = 0 }
        if ($0 ~ /\}[ \t]*$/ && $0 ~ /\{/ && start == FNR) { body = 0 } # one-line body
        next
    }
    body && /^\}/ { printf "%d %s:%d %s\n", FNR - start + 1, FILENAME, start, name; body = 0 }
' "${files[@]}" | sort -k1,1nr -k2,2)
# head stops reading at once (-n 0 reads nothing), which would leave printf
# writing into a closed pipe: SIGPIPE, and under pipefail a failed check.
if [ "$count" -gt 0 ]; then
    printf '%s\n' "$sizes" | awk -v n="$count" 'NR <= n'
fi
if [ "$max" -gt 0 ]; then
    over=$(printf '%s\n' "$sizes" | awk -v m="$max" '$1 > m')
    if [ -n "$over" ]; then
        printf '%s\n' "$over" >&2
        echo "== function sizes: $(printf '%s\n' "$over" | wc -l) function(s) longer than $max lines" >&2
        exit 1
    fi
    echo "== function sizes: none longer than $max lines"
fi
