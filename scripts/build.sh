#!/usr/bin/env bash
# Configures and builds Tavrin into build/ (binaries in build/bin/).
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# TAVRIN_WERROR=ON (the test command sets it) makes every warning an error
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
  -DTAVRIN_WERROR="${TAVRIN_WERROR:-OFF}" >/dev/null
cmake --build build -j "${JOBS:-2}"
