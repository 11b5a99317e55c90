#!/usr/bin/env bash
# Builds the program and starts it. Installs what it needs when missing.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ROOT="$(repo_root)"
bash "$ROOT/scripts/deps.sh" "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}"
cd "$ROOT"
build_preset default
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: start it under Xvfb with  xvfb-run -a $ROOT/build/default/talvik-antivirus  (apt-get install xvfb xauth)"
  exit 1
fi
# Settings and logs live in the working directory the program starts in.
exec "$ROOT/build/default/talvik-antivirus"
