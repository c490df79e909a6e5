#!/usr/bin/env bash
# Cross-builds the Windows client, server and zendral-check (32-bit, static
# runtime) on Debian 12 with mingw-w64, without the tests:
#   bash tools/build-windows.sh [out-dir]      (default: build-windows)
# Leaves zendral-client.exe, zendral-server.exe and zendral-check.exe in
# out-dir/bin. Copy them to the Windows machine; start zendral-server.exe
# first, then the client (or zendral-check.exe).
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
zendral_need_packages cmake make g++-mingw-w64-i686 "${ZENDRAL_WINDOWS_PACKAGES[@]}"

out=${1:-build-windows}
cmake -S . -B "$out" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake \
    -DCMAKE_BUILD_TYPE=Release -DZENDRAL_BUILD_TESTS=OFF -DZENDRAL_BUILD_BENCH=OFF >/dev/null
cmake --build "$out" -j "$(nproc)" --target zendral-client zendral-server zendral-check
mkdir -p "$out/bin"
cp "$out/app/zendral-client.exe" "$out/server/zendral-server.exe" \
    "$out/check/zendral-check.exe" "$out/bin/"
i686-w64-mingw32-strip "$out/bin/"*.exe
ls -l "$out/bin"
