#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
# the code is kept in the .clang-format style
bash "$root/scripts/check-style.sh"
TAVRIN_WERROR=ON bash "$root/scripts/build.sh"
cd "$root/build"
ctest --output-on-failure -j 2 --timeout 300
# the tests that depend on the date or the hour, again under moved clocks
bash "$root/scripts/test-moved-clock.sh" "$root/build"
# the Windows files of the platform layer, cross-built and run under Wine
bash "$root/scripts/test-windows-platform.sh"
