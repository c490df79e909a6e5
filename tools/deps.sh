# Sourced by tools/run.sh and tools/test.sh: installs the Debian packages the
# build and the tests need, but only those that are missing.
#   zendral_need_packages pkg...
zendral_need_packages() {
    local missing=() pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "== installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq || return 1
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# What building the client, the server and their tests takes (help2man
# makes the man pages from the programs' --help).
ZENDRAL_BUILD_PACKAGES=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev
    libgtk-3-dev libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libyuv-dev zlib1g-dev
    nlohmann-json3-dev libssl-dev nettle-dev help2man)
# What the end-to-end tests take on top: a virtual display, input and
# screenshots, the reference decoder, and xmllint and a browser for the
# zendral-check reports.
ZENDRAL_TEST_PACKAGES=(xvfb xdotool imagemagick x11-utils ffmpeg clang libclang-rt-14-dev
    clang-format libxml2-utils chromium)
# What the benchmarks take on top: Debian's Fluster, the peer bench/suite
# times zendral-check against (its FFmpeg decoder runs the ffmpeg above).
ZENDRAL_BENCH_PACKAGES=(fluster)
# What the Windows cross-build takes on top of the compiler (zendral-check's
# zlib and JSON library).
ZENDRAL_WINDOWS_PACKAGES=(libz-mingw-w64-dev nlohmann-json3-dev)
