#!/usr/bin/env bash
# Lays out an installation folder from build/ (the install rules of CMakeLists.txt): the
# binaries beside the shipped config/ and resources/, the demo task list and today's demo
# inputs. Usage: install-layout.sh DEST
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dest="${1:?destination folder}"
cmake --install "$root/build" --prefix "$dest" >/dev/null
