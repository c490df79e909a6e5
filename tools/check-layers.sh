#!/usr/bin/env bash
# Checks that the program's own code includes only downward or sideways,
# along the layers of docs/architecture.md:
#   platform, wire, cli,    the bottom: include nothing of the others
#   hash
#   state                   platform, wire
#   link                    platform, wire, state
#   display                 platform, wire, state, link
#   app                     platform, wire, state, link, display
#   server                  platform, wire, hash, cli
#   check                   platform, wire, hash, cli, state, link, display
#   tools                   scripts only: no C or C++ file
# zendral-check and the server show nothing: they link no UI backend (the
# recording one is the tests', in tests/support) and call no plat_show_*;
# the link's failures reach them as outcome codes (link/link_report.h).
# Tests and benchmarks may include anything.
#   bash tools/check-layers.sh           fails on an include that runs upward
#   bash tools/check-layers.sh --arrows  also prints "FROM -> TO COUNT" for
#                                        every pair of folders, the map's arrows
set -euo pipefail
cd "$(dirname "$0")/.."
declare -A allowed=(
    [platform]="platform"
    [wire]="wire"
    [cli]="cli"
    [hash]="hash"
    [state]="platform wire state"
    [link]="platform wire state link"
    [display]="platform wire state link display"
    [app]="platform wire state link display app"
    [server]="platform wire hash cli server"
    [check]="platform wire hash cli state link display check"
)
folders=(platform wire hash cli state link display app server check tests bench)
arrows=$(for from in "${folders[@]}"; do
    [ -d "$from" ] || continue
    grep -rhoE '^#include "[a-z_0-9]+/' "$from" --include='*.cpp' --include='*.h' |
        sed -E 's/^#include "([a-z_0-9]+)\/.*/\1/' | sort | uniq -c |
        awk -v f="$from" '{ print f " -> " $2 " " $1 }'
done)
[ "${1:-}" = --arrows ] && printf '%s\n' "$arrows"
bad=0
for from in "${!allowed[@]}"; do
    [ -d "$from" ] || continue
    while IFS=: read -r file line text; do
        to=$(sed -E 's/^#include "([a-z_0-9]+)\/.*/\1/' <<<"$text")
        case " ${allowed[$from]} " in
            *" $to "*) ;;
            *) echo "$file:$line: $from/ may not include $to/: $text" >&2; bad=1 ;;
        esac
    done < <(grep -rnE '^#include "[a-z_0-9]+/' "$from" --include='*.cpp' --include='*.h')
done
# tools/ holds scripts: a C or C++ file there is a program without a home.
while IFS= read -r f; do
    echo "$f: tools/ holds scripts only; C and C++ code lives in a program's folder" >&2
    bad=1
done < <(find tools \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) | sort)
# Programs without a window: no UI backend in their link lines, no message box.
while IFS=: read -r file line text; do
    echo "$file:$line: zendral-check and the server link no UI backend: $text" >&2
    bad=1
done < <(grep -nE 'zplat_ui_|ztest_' check/CMakeLists.txt server/CMakeLists.txt || true)
while IFS=: read -r file line text; do
    echo "$file:$line: zendral-check and the server show no message box; report an outcome: $text" >&2
    bad=1
done < <(grep -rnE '\bplat_show_|ui_headless' check server --include='*.cpp' --include='*.h' || true)
[ "$bad" -eq 0 ] || { echo "== layers: includes that run upward (docs/architecture.md)" >&2; exit 1; }
echo "== layers: every include runs downward or sideways"
