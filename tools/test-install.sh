#!/usr/bin/env bash
# The "Installing" commands of README.md, as written, on a clean copy of the
# tree: a Release build of every target, then `cmake --install` into a
# scratch DESTDIR. Fails when the build prints a warning (a user's build does
# not stop on one, so this is where they are caught) or when the client, the
# server, zendral-check, their man pages, the icon or the desktop entry is
# not installed.
#   bash tools/test-install.sh      (work folder: build-install/, kept for a look)
set -euo pipefail
cd "$(dirname "$0")/.."
src=$(pwd)
work="$src/build-install"
rm -rf "$work"
mkdir -p "$work/src"

# A clean copy: the files git knows (tracked, or new and not ignored) as they
# are in the working tree, and nothing a build left behind.
if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$src" ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
        tar -C "$src" --null -T - -cf - | tar -C "$work/src" -xf -
else
    tar -C "$src" --exclude='./build*' -cf - . | tar -C "$work/src" -xf -
fi

t0=$(date +%s)
echo "== install: README's build ($work/src/build, Release, every target)"
(
    cd "$work/src"
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release && cmake --build build -j"$(nproc)"
) >"$work/build.log" 2>&1 || {
    tail -60 "$work/build.log"
    echo "== install: the build failed (log: $work/build.log)" >&2
    exit 1
}
if grep -n 'warning:' "$work/build.log"; then
    echo "== install: the Release build printed warnings (log: $work/build.log)" >&2
    exit 1
fi

dest="$work/dest"
(cd "$work/src" && DESTDIR="$dest" cmake --install build) >"$work/install.log"
prefix="$dest/usr/local"
missing=0
need() { # kind path
    if [ ! -s "$2" ] || { [ "$1" = program ] && [ ! -x "$2" ]; }; then
        echo "== install: no $1 at ${2#"$dest"}" >&2
        missing=1
    fi
}
need program "$prefix/bin/zendral-client"
need program "$prefix/bin/zendral-server"
need program "$prefix/bin/zendral-check"
for program in zendral-client zendral-server zendral-check; do
    need "man page" "$prefix/share/man/man1/$program.1"
done
for size in 16 32 48 128; do
    need icon "$prefix/share/icons/hicolor/${size}x${size}/apps/zendral-client.png"
    need icon "$prefix/share/zendral-client/icon-101-$size.png"
done
need "desktop entry" "$prefix/share/applications/zendral-client.desktop"
[ "$missing" -eq 0 ] || exit 1
# The entry starts the installed program and names the installed icon.
entry="$prefix/share/applications/zendral-client.desktop"
grep -qx 'Exec=zendral-client' "$entry" || { echo "== install: Exec= is not zendral-client" >&2; exit 1; }
grep -qx 'Icon=zendral-client' "$entry" || { echo "== install: Icon= is not zendral-client" >&2; exit 1; }
for program in zendral-server zendral-check; do
    "$prefix/bin/$program" --help >/dev/null || { echo "== install: $program --help failed" >&2; exit 1; }
    "$prefix/bin/$program" --version | grep -q "^$program [0-9]" ||
        { echo "== install: $program --version does not name it" >&2; exit 1; }
done
# Each man page formats without a warning, and the made ones list every
# option the program's --help does.
for program in zendral-client zendral-server zendral-check; do
    page="$prefix/share/man/man1/$program.1"
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || { echo "== install: $program.1: $warnings" >&2; exit 1; }
    [ "$program" = zendral-client ] && continue
    text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$page" 2>/dev/null)
    for option in $("$prefix/bin/$program" --help | grep -oE '^ +(-[a-z], )?--[a-z0-9-]+' | grep -oE -- '--[a-z0-9-]+'); do
        grep -qe "$option" <<<"$text" || { echo "== install: $program.1 has no $option" >&2; exit 1; }
    done
done
echo "== install: $(find "$dest" -type f | wc -l) files installed under ${prefix#"$work/"}; took $(($(date +%s) - t0)) s"
