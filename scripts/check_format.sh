#!/usr/bin/env bash
# Fails when a file of src/ is not laid out as .clang-format says; prints
# what would change. With --fix, lays the files out instead.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ROOT="$(repo_root)"
bash "$ROOT/scripts/deps.sh" clang-format
cd "$ROOT"
mapfile -t files < <(git ls-files 'src/*.cpp' 'src/*.h')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i --style=file "${files[@]}"
  exit 0
fi
if ! clang-format --dry-run --Werror --style=file "${files[@]}"; then
  echo "The layout differs from .clang-format: bash scripts/check_format.sh --fix" >&2
  exit 1
fi
echo "The layout of src/ matches .clang-format."
