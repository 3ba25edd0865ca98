#!/usr/bin/env bash
# Fails when a source file of the project differs from the .clang-format style; lists the
# files that do. To mend them: clang-format -i FILE...
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'tools/*.cpp' 'tools/*.h' \
  'bench/*.cpp' 'bench/*.h')
command -v clang-format >/dev/null || { echo "clang-format is missing: run scripts/install-deps.sh" >&2; exit 1; }
# one run over them all; each file that differs is named in its messages
status=0
out="$(clang-format --dry-run --Werror "${files[@]}" 2>&1)" || status=$?
mapfile -t bad < <(printf '%s\n' "$out" | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: .*/\1/p' | sort -u)
if ((status != 0 && ${#bad[@]} == 0)); then
  printf '%s\n' "$out" >&2
  exit 1
fi
if ((${#bad[@]})); then
  echo "These files differ from the .clang-format style:" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "style: ${#files[@]} files as .clang-format says"
