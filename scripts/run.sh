#!/usr/bin/env bash
# Installs what is needed, builds, lays out install/ and starts Tavrin there.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
dest="$root/install"
bash "$root/scripts/install-layout.sh" "$dest"
cd "$dest"
# The window is not built yet: run headless in console mode.
sed -i 's/^console *=.*/console = True/' config/SYS.INI
exec ./Tavrin
