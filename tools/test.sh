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

# Hardening: the suite again under ASan+UBSan and under TSan, then each fuzz
# target for a bounded time (tools/test-hardening.sh says how to run longer).
echo "== hardening"
bash tools/test-hardening.sh
