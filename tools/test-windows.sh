#!/usr/bin/env bash
# The Windows stage: cross-builds the client, the server and the tests for
# 32-bit Windows with mingw-w64, runs the tests under Wine, then runs the
# Windows server and client together under Wine and Xvfb.
#
#   bash tools/test-windows.sh            everything
#   ZENDRAL_WIN_BUILD=dir                 build folder (default build-win32)
#   ZENDRAL_WIN_SKIP_E2E=1                only the cross-build and its tests
#
# Installs what is missing (i386 multiarch, mingw-w64, wine32, googletest's
# sources). Uses a Wine prefix of its own in a temporary folder, a display
# of its own, and object names of its own, and removes all of them when it
# ends. Exit status 0 when every step passed, 77 when the stage cannot run on
# this machine (the packages cannot be installed, Wine does not start), any
# other value for a failure of the build or of a test.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
. tools/deps.sh

build=${ZENDRAL_WIN_BUILD:-build-win32}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
jobs=$(nproc)

# ---- packages ----------------------------------------------------------------
cannot_run() {
    echo "== windows stage skipped: $*" >&2
    exit 77
}
t0=$(date +%s)
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "== adding the i386 architecture (for wine32)"
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo dpkg --add-architecture i386 || cannot_run "dpkg --add-architecture i386 failed"
    $sudo apt-get update -qq || cannot_run "apt-get update failed"
fi
zendral_need_packages g++-mingw-w64-i686 "${ZENDRAL_WINDOWS_PACKAGES[@]}" googletest wine \
    wine32:i386 fonts-wine xvfb \
    xdotool imagemagick x11-utils || cannot_run "the packages could not be installed"
echo "== packages ready after $(($(date +%s) - t0)) s"

# ---- Wine prefix, cleaned up on every exit -------------------------------------
prefix=$(mktemp -d /tmp/zendral-wine.XXXXXX) # owned by us: Wine refuses other owners
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Every object name of this run gets a session of its own.
export KOBJ_SESSION="w32e$$"
xvfb_pid=""
server_pid=""
client_pid=""
cleanup() {
    set +e
    [ -n "$client_pid" ] && kill "$client_pid" 2>/dev/null
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
    wineserver -k 2>/dev/null
    wineserver -w 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$prefix"
}
trap cleanup EXIT
trap 'exit 143' TERM INT # so that a time limit still cleans up

t0=$(date +%s)
echo "== wine $(wine --version): preparing $WINEPREFIX"
# One Wine server for the whole run instead of one per test program.
wineserver -p || cannot_run "wineserver does not start"
timeout 300 wineboot -i >/dev/null 2>&1 || cannot_run "wineboot could not make the prefix"
echo "== wine prefix ready after $(($(date +%s) - t0)) s"

# ---- a display of our own, for the window tests and the end-to-end run --------
unset DISPLAY
mkdir -p "$build"
# Xvfb picks a free display number itself and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$build/xvfb.display" \
    >"$build/xvfb.log" 2>&1 &
xvfb_pid=$!
display=""
for _ in $(seq 100); do
    n=$(cat "$build/xvfb.display" 2>/dev/null || true)
    if [ -n "$n" ] && DISPLAY=":$n" xdpyinfo >/dev/null 2>&1; then
        display=":$n"
        break
    fi
    sleep 0.1
done
[ -n "$display" ] || cannot_run "Xvfb did not start"
export DISPLAY="$display"

# ---- cross-build ---------------------------------------------------------------
toolchain="$root/cmake/toolchain-mingw-i686.cmake"
gtest="$build/gtest"
if [ ! -f "$gtest/lib/cmake/GTest/GTestConfig.cmake" ]; then
    echo "== GoogleTest for mingw from /usr/src/googletest"
    cmake -S /usr/src/googletest -B "$build/gtest-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$gtest" >/dev/null
    cmake --build "$build/gtest-build" -j "$jobs" >/dev/null
    cmake --install "$build/gtest-build" >/dev/null
fi

echo "== cross-build ($build/proj)"
# CMakePresets.json "windows", in this run's build folder.
cmake --preset windows -B "$build/proj" -DGTest_DIR="$gtest/lib/cmake/GTest" >/dev/null
cmake --build "$build/proj" -j "$jobs"
client="$build/proj/app/zendral-client.exe"
server="$build/proj/server/zendral-server.exe"
for exe in "$client" "$server"; do
    [ -f "$exe" ] || { echo "missing: $exe" >&2; exit 1; }
done

# ---- the tests under Wine --------------------------------------------------------
echo "== Windows tests under Wine"
# A test that fails is run once more: Wine itself now and then crashes a
# program at exit under load; a real fault fails both times.
ctest --test-dir "$build/proj" --output-on-failure --no-tests=error -j "$jobs" --timeout 300 \
    --repeat until-pass:2

[ "${ZENDRAL_WIN_SKIP_E2E:-0}" = 1 ] && exit 0

# ---- zendral-check.exe against the Windows server --------------------------------
echo "== zendral-check under Wine"
bash tools/test-windows-check.sh "$build/proj" "$build/check-e2e"

# ---- end to end: the Windows server and client under Wine and Xvfb ---------------
echo "== end to end under Wine and Xvfb"
out="$build/e2e"
rm -rf "$out"
mkdir -p "$out"
fail() {
    echo "e2e: FAILED: $*" >&2
    [ -n "${DISPLAY:-}" ] && import -window root "$out/failure.png" 2>/dev/null
    exit 1
}
# A Unix path as Wine's drive Z: shows it.
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }


# Waits (at most $2 tenths of a second) until the command in $1 succeeds.
wait_for() {
    local i
    for i in $(seq "$2"); do
        eval "$1" && return 0
        sleep 0.1
    done
    return 1
}

record="$out/server-record.txt"
wine "$server" --backend synth --record "$(winpath "$record")" >"$out/server.log" 2>&1 &
server_pid=$!
wait_for 'grep -q ready "$out/server.log" 2>/dev/null' 300 || fail "the server did not become ready"

(
    set +e
    wine "$client" >"$out/client.log" 2>&1
    echo $? >"$out/client.rc"
) &
client_pid=$!

title="Zendral Client 2.0.0 beta 1"
wait_for 'win=$(xdotool search --name "^$title\$" 2>/dev/null | head -1); [ -n "$win" ]' 300 ||
    fail "no window titled \"$title\""
sleep 1
name=$(xdotool getwindowname "$win")
[ "$name" = "$title" ] || fail "window title \"$name\""
geometry=$(xwininfo -id "$win" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
[ "$geometry" = "640x480" ] || fail "client area $geometry, not 640x480"
echo "e2e: window \"$name\", client area $geometry"
# The icon set with WM_SETICON reaches the X window as _NET_WM_ICON.
if xprop -id "$win" _NET_WM_ICON | grep -q 'not found'; then
    fail "the window has no icon"
fi

# The part of the client area below the buttons: one colour before a picture.
picture_colours() {
    import -window "$win" "$out/$1.png"
    convert "$out/$1.png" -crop 640x400+0+60 +repage -unique-colors -format '%w' info:
}
before=$(picture_colours before-step)
[ "$before" -le 2 ] || fail "$before colours before any picture"

# Choose a sample through the open-file dialog ("AVC File").
sample="$root/samples/testsrc2-320x180.264"
xdotool mousemove --window "$win" 40 20 click 1
wait_for 'dialog=$(xdotool search --name "^Open\$" 2>/dev/null | head -1); [ -n "$dialog" ]' 100 ||
    fail "the open-file dialog did not appear"
# The dialog opens with the keyboard in its file-name field.
sleep 1
xdotool type --delay 10 "$(winpath "$sample")"
xdotool key Return
wait_for '! xdotool search --name "^Open\$" >/dev/null 2>&1' 100 || fail "the dialog stayed open"

# "Step": a session starts and the first picture is drawn.
xdotool mousemove --window "$win" 390 20 click 1
wait_for 'grep -q "^picture " "$record" 2>/dev/null' 200 || fail "the server was asked for no picture"
wait_for 'grep -q "^end-of-stream " "$record" 2>/dev/null' 300 || fail "the stream was not sent to its end"
sleep 1
after=$(picture_colours after-step)
[ "$after" -ge 8 ] || fail "only $after colours after Step: no picture drawn"
grep -q "^reset-stream .* params=1,0,0," "$record" || fail "no ResetStream of an H.264 stream"
echo "e2e: Step drew a picture ($after colours); $(grep -c '^decode-unit' "$record") units sent"

# "Reset": the server is asked to reset and acknowledges; the picture stays.
acks=$(grep -c '^reset-ack' "$record" || true)
xdotool mousemove --window "$win" 320 20 click 1
wait_for '[ "$(grep -c "^reset-ack" "$record")" -gt "$acks" ]' 100 || fail "Reset sent no reset request"
sleep 1
kept=$(picture_colours after-reset)
[ "$kept" -ge 8 ] || fail "the picture was lost after Reset ($kept colours)"
echo "e2e: Reset acknowledged, the picture stays"

# zendral-check beside the connected client, in the same session: it finds
# the client's presence mark, names its process and ends with exit 5 before
# it sends anything.
resets=$(grep -c '^reset-stream' "$record" || true)
set +e
wine "$build/proj/check/zendral-check.exe" --no-compare --stop-after 2 --idle-timeout 2000 \
    --quiet "$(winpath "$sample")" >"$out/check-beside-client.log" 2>&1
rc=$?
set -e
[ "$rc" = 5 ] || fail "zendral-check beside the client exited with $rc"
grep -q "the client (process [0-9]*) is connected" "$out/check-beside-client.log" ||
    fail "zendral-check beside the client did not name it: $(cat "$out/check-beside-client.log")"
[ "$(grep -c '^reset-stream' "$record")" = "$resets" ] || fail "zendral-check sent a stream"
echo "e2e: zendral-check beside the client: exit 5, the client named, nothing sent"

# Close the window (Alt+F4 on the focused main window): exit code 0.
xdotool mousemove --window "$win" 320 300 click 1
xdotool key alt+F4
wait_for '[ -f "$out/client.rc" ]' 300 || fail "the client did not end after its window closed"
client_pid=""
rc=$(cat "$out/client.rc")
[ "$rc" = 0 ] || fail "the client exited with $rc"
[ "$(grep -c '^reset-ack' "$record")" -gt "$((acks + 1))" ] ||
    fail "closing did not ask the server to reset"
echo "e2e: window closed, client exit code 0"
echo "e2e: PASSED"
