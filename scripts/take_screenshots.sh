#!/usr/bin/env bash
# Takes the manual's screenshots of the real windows under Xvfb into docs/images/.
#
#   scripts/take_screenshots.sh [scene ...]      (default: every scene)
#
# Scenes (see tools/screenshots/screenshot_helper.cpp):
#   main about setup scan quick update reconfigure repair_create repair_fix
# Each scene starts the program in a fresh temporary HOME and working folder,
# waits for its window, grabs it with ImageMagick and ends the program.
# TALVIK_BUILD_DIR names the build folder (default build/default); the helper
# target talvik-screenshot-helper is built there first.
# Needs xvfb, xauth, xdotool, imagemagick.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$(cd "$ROOT" && realpath -m "${TALVIK_BUILD_DIR:-build/default}")"
OUT="$ROOT/docs/images"

# scene | window title (regular expression) | picture | seconds to settle
SCENES=(
  "main|^TALVIK Antivirus$|window_main.png|1.5"
  "about|^Om TALVIK Antivirus$|window_about.png|1"
  "setup|^ClamAV saknas / Konfiguration$|window_setup_first_run.png|1.5"
  "scan|^TALVIK Antivirus$|scan_folder.png|8"
  "quick|^Snabbskanning$|quick_scan_question.png|1"
  "update|^TALVIK Antivirus$|update.png|12"
  "reconfigure|^Konfigurera om ClamAV$|window_setup_reconfigure.png|1"
  "repair_create|^Skapa freshclam.conf$|window_repair_create.png|1"
  "repair_fix|^Fixa freshclam.conf$|window_repair_fix.png|1"
)

if [ -z "${TALVIK_SCREENSHOT_DISPLAY:-}" ]; then
  for tool in xvfb-run xdotool import; do
    command -v "$tool" >/dev/null || { echo "missing: $tool (apt-get install xvfb xauth xdotool imagemagick)" >&2; exit 1; }
  done
  cmake --build "$BUILD" --target talvik-screenshot-helper
  exec env TALVIK_SCREENSHOT_DISPLAY=1 xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

HELPER="$BUILD/talvik-screenshot-helper"
mkdir -p "$OUT"
wanted=("$@")

take() {
  local scene="$1" title="$2" picture="$3" settle="$4"
  local tmp pid id
  # The paths show in the pictures: keep them short.
  tmp="$(mktemp -d /tmp/talvik-XXXX)"
  mkdir -p "$tmp/anna" "$tmp/work"
  (cd "$tmp/work" && HOME="$tmp/anna" LC_ALL=C.UTF-8 exec "$HELPER" "$scene") >"$tmp/helper.log" 2>&1 &
  pid=$!
  id="$(timeout 20 xdotool search --sync --onlyvisible --name "$title" | tail -n 1 || true)"
  if [ -z "$id" ]; then
    echo "$scene: no window \"$title\"" >&2
    sed 's/^/  /' "$tmp/helper.log" >&2
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    rm -rf "$tmp"
    return 1
  fi
  sleep "$settle"
  # 128 colours without dithering look the same and keep the manual small.
  import -window "$id" png:- | convert - -strip +dither -colors 128 -define png:exclude-chunks=date,time \
    PNG8:"$OUT/$picture"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$tmp"
  echo "$scene -> docs/images/$picture ($(identify -format '%wx%h' "$OUT/$picture"))"
}

status=0
for row in "${SCENES[@]}"; do
  IFS='|' read -r scene title picture settle <<<"$row"
  if [ ${#wanted[@]} -gt 0 ] && [[ ! " ${wanted[*]} " == *" $scene "* ]]; then
    continue
  fi
  take "$scene" "$title" "$picture" "$settle" || status=1
done
exit $status
