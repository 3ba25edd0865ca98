#!/usr/bin/env bash
# Saves PNG screenshots of the main window (demo tasks, live log), its tray menu, the about
# dialog and a task dialog, rendered on a virtual display. Usage: screenshots.sh [OUT_DIR]
# Needs a built tree (scripts/build.sh) and Xvfb.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/build/screenshots}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
work="$(mktemp -d)"
display=":$((90 + RANDOM % 9))"
Xvfb "$display" -screen 0 1280x800x24 >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
bash "$root/scripts/install-layout.sh" "$work" >/dev/null
sed -i 's/^console *=.*/console = False/' "$work/config/SYS.INI"
sleep 1
(cd "$work" && DISPLAY="$display" "$root/build/bin/gui_screenshots" "$out")
echo "screenshots in $out"
ls "$out"
