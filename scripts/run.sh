#!/usr/bin/env bash
# Installs what is needed, builds, lays out install/ and starts Tavrin there.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
dest="$root/install"
bash "$root/scripts/install-layout.sh" "$dest"
cd "$dest"
# window mode where a display is available, console mode otherwise
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  sed -i 's/^console *=.*/console = False/' config/SYS.INI
else
  sed -i 's/^console *=.*/console = True/' config/SYS.INI
fi
exec ./Tavrin
