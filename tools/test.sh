#!/usr/bin/env bash
# Runs every test on a fresh Debian 12 machine: installs what is missing,
# builds, and runs ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
zendral_need_packages "${ZENDRAL_BUILD_PACKAGES[@]}" "${ZENDRAL_TEST_PACKAGES[@]}"

jobs=$(nproc)
echo "== build (build/)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
echo "== tests"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600
