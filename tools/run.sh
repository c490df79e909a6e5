#!/usr/bin/env bash
# Runs the program's main job on a fresh Debian 12 machine: installs what is
# missing, builds (build/, Release), starts the decoding server in the
# background, opens the client in front, and stops the server when the
# client ends. The server's output (its decoder's complaints about a damaged
# stream among it) stays in build/zendral-server.log, whose path is printed
# at the end; each run starts it afresh.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
zendral_need_packages "${ZENDRAL_BUILD_PACKAGES[@]}"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run.sh: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); the client needs a desktop" >&2
    exit 1
fi

echo "== build (build/, Release)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target zendral-server zendral-client

log="$PWD/build/zendral-server.log"
build/server/zendral-server >"$log" 2>&1 &
server=$!
stop_server() {
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    echo "== the server's log: $log"
}
trap stop_server EXIT
trap 'exit 130' INT TERM

# The server prints "ready" once its shared block and events exist.
for _ in $(seq 300); do
    grep -q '^ready' "$log" && break
    if ! kill -0 "$server" 2>/dev/null; then
        echo "run.sh: the server ended before it was ready:" >&2
        cat "$log" >&2
        exit 1
    fi
    sleep 0.1
done
if ! grep -q '^ready' "$log"; then
    echo "run.sh: the server did not get ready within 30 s:" >&2
    cat "$log" >&2
    exit 1
fi

echo "== server running (pid $server); opening the client"
# Without a session bus GTK's settings store (dconf) cannot save the file
# dialog's settings and warns at every dialog; the client then keeps them in
# memory for its run. A desktop with a bus, or a backend of your choice in
# GSETTINGS_BACKEND, is left as it is.
if [ -z "${GSETTINGS_BACKEND:-}" ] && [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] &&
    [ ! -S "${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/bus" ]; then
    export GSETTINGS_BACKEND=memory
fi
# The file dialog opens in the working folder: start there with the samples.
client="$PWD/build/app/zendral-client"
(cd samples && "$client")
