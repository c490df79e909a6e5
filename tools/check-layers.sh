#!/usr/bin/env bash
# Checks that the program's own code includes only downward or sideways,
# along the layers of docs/architecture.md:
#   platform (and cli)      the bottom: include nothing of the others
#   state                   platform
#   link                    platform, state
#   display                 platform, state, link
#   app                     platform, state, link, display
#   server                  platform, link (the wire format), cli
#   tools                   platform, state, link, display, server, cli
# Tests and benchmarks may include anything.
#   bash tools/check-layers.sh           fails on an include that runs upward
#   bash tools/check-layers.sh --arrows  also prints "FROM -> TO COUNT" for
#                                        every pair of folders, the map's arrows
set -euo pipefail
cd "$(dirname "$0")/.."
declare -A allowed=(
    [platform]="platform"
    [cli]="cli"
    [state]="platform state"
    [link]="platform state link"
    [display]="platform state link display"
    [app]="platform state link display app"
    [server]="platform link server cli"
    [tools]="platform state link display server cli tools"
)
folders=(platform cli state link display app server tools tests bench)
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
[ "$bad" -eq 0 ] || { echo "== layers: includes that run upward (docs/architecture.md)" >&2; exit 1; }
echo "== layers: every include runs downward or sideways"
