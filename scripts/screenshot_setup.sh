#!/usr/bin/env bash
# Screenshots of the setup dialog in both modes, under Xvfb with the real xcb
# window look, into docs/images/setup_first_run.png and setup_reconfigure.png.
#
#   bash scripts/screenshot_setup.sh [build-dir]      (default: build/default)
#
# The first-run dialog appears only where ClamAV is not found, and this
# machine has it at /usr/bin; so a small helper, compiled here against the
# built libraries, starts the program with stand-in standard paths that do
# not exist. Settings and logs go to a temporary home and working folder.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$(cd "$ROOT" && realpath -m "${1:-build/default}")"
OUT="$ROOT/docs/images"

if [ "${TALVIK_SHOT_INNER:-}" = 1 ]; then
  # Inside Xvfb: start the helper, wait for the dialog, grab it, end the helper.
  helper="$2"; mode="$3"; title="$4"; png="$5"
  work="$(mktemp -d)"
  (cd "$work" && HOME="$work" exec "$helper" "$mode" "$ROOT") &
  pid=$!
  if ! id="$(timeout 20 xdotool search --sync --name "^${title}\$" | head -n 1)"; then
    kill "$pid" 2>/dev/null || true
    echo "no window named '$title'" >&2
    exit 1
  fi
  sleep 1.5 # the first-run detection runs 100 ms after opening; let it paint
  import -window "$id" "$png"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$work"
  exit 0
fi

cmake --build "$BUILD" --target talvik_gui >/dev/null
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
cat >"$tmp/shot.cpp" <<'EOF'
#include "gui/app.h"
#include "gui/run_app.h"
#include <QDialog>
#include <QTimer>
#include <cstring>

// argv[1]: "first-run" or "reconfigure"; argv[2]: the source tree (assets).
int main(int argc, char** argv)
{
    TalvikApplication app(argc, argv);
    const bool first_run = argc > 1 && std::strcmp(argv[1], "first-run") == 0;
    ClamAVScannerApp::Options options;
    if (argc > 2)
        options.resource_base = QString::fromLocal8Bit(argv[2]);
    if (first_run)
        options.standard_paths = Settings::StandardPaths{QStringLiteral("/nonexistent/clamscan"),
                                                         QStringLiteral("/nonexistent/freshclam")};
    return talvik_main(app, options, [first_run](ClamAVScannerApp& a) {
        a.root->move(0, 0);
        QTimer::singleShot(200, a.root, [&a, first_run] {
            if (!first_run)
                a.reconfigure_clamav();
            else if (a.setup_dialog)
                a.setup_dialog->raise(); // no window manager keeps it above the main window
        });
        QTimer::singleShot(15000, qApp, [] { QCoreApplication::quit(); });
    });
}
EOF
# shellcheck disable=SC2046
g++ -std=c++20 -fPIC -O1 -o "$tmp/shot" "$tmp/shot.cpp" -I"$ROOT/src" -I"$BUILD/generated" \
  $(pkg-config --cflags Qt6Widgets) "$BUILD/libtalvik_gui.a" "$BUILD/libtalvik_core.a" \
  $(pkg-config --libs Qt6Widgets)

mkdir -p "$OUT"
export TALVIK_SHOT_INNER=1
xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$BUILD" "$tmp/shot" first-run \
  "ClamAV saknas / Konfiguration" "$OUT/setup_first_run.png"
xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$BUILD" "$tmp/shot" reconfigure \
  "Konfigurera om ClamAV" "$OUT/setup_reconfigure.png"
echo "Wrote $OUT/setup_first_run.png and $OUT/setup_reconfigure.png"
