#!/usr/bin/env bash
# Renders the program's icon and logo from the shield drawings in assets/src.
# Needs rsvg-convert (librsvg2-bin) and ImageMagick; the build itself does not.
#   assets/talvik.ico            16, 32, 48 and 256 px images
#   assets/talvik_logo_small.png 56 px, shown at its own size
#   assets/hicolor/talvik-antivirus-<size>.png  the same four images, for the
#                                desktop's icon theme
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SRC="$ROOT/assets/src"
OUT="$ROOT/assets"
for tool in rsvg-convert convert identify; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (apt-get install librsvg2-bin imagemagick)" >&2; exit 1; }
done
TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT

# The small drawing keeps its lines crisp at 16 and 32 px; the large one is
# used from 48 px up.
rsvg-convert -w 16 -h 16 "$SRC/talvik_shield_small.svg" -o "$TMP/16.png"
rsvg-convert -w 32 -h 32 "$SRC/talvik_shield_small.svg" -o "$TMP/32.png"
rsvg-convert -w 48 -h 48 "$SRC/talvik_shield.svg" -o "$TMP/48.png"
rsvg-convert -w 256 -h 256 "$SRC/talvik_shield.svg" -o "$TMP/256.png"
rsvg-convert -w 56 -h 56 "$SRC/talvik_shield.svg" -o "$TMP/logo.png"

# 32-bit images with alpha; no time stamps, so a re-run gives the same bytes.
convert "$TMP/16.png" "$TMP/32.png" "$TMP/48.png" "$TMP/256.png" -define png:exclude-chunks=date,time \
  "$OUT/talvik.ico"
mkdir -p "$OUT/hicolor"
for size in 16 32 48 256; do
  convert "$TMP/$size.png" -strip -define png:exclude-chunks=date,time PNG32:"$OUT/hicolor/talvik-antivirus-$size.png"
done
convert "$TMP/logo.png" -strip -define png:exclude-chunks=date,time PNG32:"$OUT/talvik_logo_small.png"

identify "$OUT/talvik.ico" "$OUT/talvik_logo_small.png" "$OUT"/hicolor/*.png
