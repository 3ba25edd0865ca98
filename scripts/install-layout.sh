#!/usr/bin/env bash
# Lays out an installation folder: the binaries beside the shipped config/ and resources/,
# and the demo task list. Usage: install-layout.sh DEST
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dest="${1:?destination folder}"
mkdir -p "$dest"
cp -f "$root/build/bin/Tavrin" "$root/build/bin/upgrade" "$dest/"
mkdir -p "$dest/config" "$dest/resources"
cp -rf "$root/config/." "$dest/config/"
cp -rf "$root/resources/." "$dest/resources/"
# the operator's own task list is kept; the demo list only seeds a new folder
if [ ! -e "$dest/task.xml" ]; then
  cp "$root/config/demo/task.xml" "$dest/task.xml"
fi
# today's sample inputs for the demo tasks
mkdir -p "$dest/demo/pb/out" "$dest/demo/cstp/out" "$dest/demo/mask/out"
/usr/bin/python3 "$root/scripts/demo-inputs.py" "$dest/demo"
