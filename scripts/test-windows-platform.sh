#!/usr/bin/env bash
# Cross-builds the operating-system layer's Windows files with MinGW-w64 and runs their tests
# under Wine. Installs what it needs (Debian packages) when missing.
# Usage: scripts/test-windows-platform.sh [gtest options...]
set -euo pipefail
cd "$(dirname "$0")/.."
need=()
for p in g++-mingw-w64-x86-64-posix googletest wine64; do
  dpkg -s "$p" >/dev/null 2>&1 || need+=("$p")
done
if ((${#need[@]})); then
  SUDO=""; [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
cmake -S tests/platform/windows -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-mingw-w64.cmake" >/dev/null
cmake --build build-windows -j "${JOBS:-2}"
# a private Wine prefix, made on first use; Wine's own chatter goes to a log
export WINEPREFIX="$PWD/build-windows/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=$(command -v wine64 || command -v /usr/lib/wine/wine64 || command -v wine)
[[ -d "$WINEPREFIX" ]] || "$wine" wineboot --init >build-windows/wineboot.log 2>&1 || true
cd build-windows
"$wine" test_platform.exe "$@"
