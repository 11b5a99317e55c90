#!/usr/bin/env bash
# Builds everything and runs every test headless. Installs what it needs when missing.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ROOT="$(repo_root)"
bash "$ROOT/scripts/deps.sh" "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}" xvfb xauth python3
cd "$ROOT"
build_preset default
ctest --preset default -j 2
