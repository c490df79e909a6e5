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
# Inside check/ the same holds between its folders, bottom to top: model,
# fluster, session, expect, stored, gate, report, protocol, run, and check/
# itself (the command line) at the top.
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
# Inside check/, bottom to top; each folder includes only itself and the
# folders below it ("top" is check/ itself: check_main, check_args, check.h).
# The one edge upward is run/'s: the plan turns the options of check.h into
# each stream's work and the report files, so below run/ none are read.
check_layers=(model fluster session expect stored gate report protocol run top)
check_options_readers=(run)
# Upward includes still to be undone, as "FILE -> INCLUDED" (none now); an
# entry that no longer occurs fails too, so the list only shrinks.
check_known_upward=()
check_rank() {
    local i
    for i in "${!check_layers[@]}"; do
        [ "${check_layers[$i]}" = "$1" ] && { echo "$i"; return; }
    done
    echo -1
}
check_folder() { # check/X/file -> X; check/file -> top
    local rest=${1#check/}
    case $rest in */*) echo "${rest%%/*}" ;; *) echo top ;; esac
}
declare -A check_seen=()
while IFS=: read -r file line text; do
    inc=$(sed -E 's/^#include "([^"]+)".*/\1/' <<<"$text")
    from=$(check_folder "$file")
    to=$(check_folder "$inc")
    rf=$(check_rank "$from")
    rt=$(check_rank "$to")
    if [ "$rf" -lt 0 ] || [ "$rt" -lt 0 ]; then
        echo "$file:$line: check/ has no layer for $from/ or $to/ (tools/check-layers.sh)" >&2
        bad=1
    elif [ "$rt" -gt "$rf" ] && [ "$inc" = check/check.h ] &&
        [[ " ${check_options_readers[*]} " == *" $from "* ]]; then
        : # the plan reads the options
    elif [ "$rt" -gt "$rf" ]; then
        key="$file -> $inc"
        case " ${check_known_upward[*]/%/|} " in
            *" $key|"*) check_seen[$key]=1 ;;
            *) echo "$file:$line: check/$from may not include check/$to (check/'s order: ${check_layers[*]}): $text" >&2
               bad=1 ;;
        esac
    fi
done < <(grep -rnE '^#include "check/' check --include='*.cpp' --include='*.h')
for key in "${check_known_upward[@]}"; do
    [ -n "${check_seen[$key]:-}" ] && continue
    echo "tools/check-layers.sh: $key no longer runs upward: take it off the list" >&2
    bad=1
done
[ "$bad" -eq 0 ] || { echo "== layers: includes that run upward (docs/architecture.md)" >&2; exit 1; }
echo "== layers: every include runs downward or sideways"
