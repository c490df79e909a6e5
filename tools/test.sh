#!/usr/bin/env bash
# Runs every test on a fresh Debian 12 machine: installs what is missing,
# builds, and runs ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
zendral_need_packages "${ZENDRAL_BUILD_PACKAGES[@]}" "${ZENDRAL_TEST_PACKAGES[@]}"

jobs=$(nproc)
# The quick checks of the tree first: formatting, includes only downward,
# every source file in the build, no function over 80 lines.
bash tools/check-format.sh
bash tools/check-layers.sh
bash tools/check-sources.sh
bash tools/function-sizes.sh -n 0 --max 80

# The developers' build (CMakePresets.json "default": RelWithDebInfo,
# warnings are errors) and the whole suite.
echo "== build (build/, preset default)"
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"
echo "== tests"
ctest --test-dir build --output-on-failure --no-tests=error -j "$jobs" --timeout 600

# README's Installing commands, as a user types them, on a clean copy.
bash tools/test-install.sh

# Hardening: the suite again under ASan+UBSan and under TSan, then each fuzz
# target for a bounded time (tools/test-hardening.sh says how to run longer).
echo "== hardening"
bash tools/test-hardening.sh

# ---- Windows stage ------------------------------------------------------------
# The client, the server and the platform, link and display tests cross-built
# for 32-bit Windows and run under Wine, then the two programs end to end
# under Wine and Xvfb. Exit 77 means the stage cannot run on this machine.
echo "== windows"
windows_rc=0
timeout 1800 bash tools/test-windows.sh || windows_rc=$?
if [ "$windows_rc" -eq 77 ]; then
    echo "== windows stage skipped on this machine"
elif [ "$windows_rc" -ne 0 ]; then
    echo "== windows stage failed ($windows_rc)"
    exit "$windows_rc"
fi
