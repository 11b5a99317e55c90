#!/usr/bin/env bash
# The Windows build: cross-compiled with MinGW-w64 and Qt for Windows, its
# tests run under Wine.
#
#   scripts/windows.sh                builds and runs the Windows tests under Wine
#   scripts/windows.sh --package      also makes build/windows/talvik-antivirus-windows-x64.zip
#                                     and starts the program from the unpacked folder
#   scripts/windows.sh --screenshots  also takes docs/images/windows_*.png under Wine
#
# Installs what it needs (MinGW, Wine, Xvfb) and unpacks Qt for Windows from
# ../shared/toolchains/ to /opt/qt6-mingw64 when it is not there.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
source scripts/common.sh

PACKAGE=0
SCREENSHOTS=0
for arg in "$@"; do
  case "$arg" in
    --package) PACKAGE=1 ;;
    --screenshots) SCREENSHOTS=1 ;;
    *) echo "unknown option: $arg" >&2; exit 2 ;;
  esac
done

QT_WIN=/opt/qt6-mingw64
TOOLCHAIN_ARCHIVE="$ROOT/../shared/toolchains/qt6.4.2-mingw64.tar.xz"
BUILD="$ROOT/build/windows"
GCC_RUNTIME=/usr/lib/gcc/x86_64-w64-mingw32/12-posix
MINGW_LIB=/usr/x86_64-w64-mingw32/lib

# Qt for Windows carries no translations; Qt's Swedish texts for the zip come
# from Debian's qt6-translations-l10n (the same Qt version, and .qm files are
# the same on every platform).
WIN_PACKAGES=(cmake ninja-build g++-mingw-w64-x86-64-posix mingw-w64-tools qt6-base-dev qt6-base-dev-tools
  nlohmann-json3-dev qt6-translations-l10n wine wine64 xvfb xauth xdotool zip unzip)
QT_TRANSLATIONS=/usr/share/qt6/translations
[ "$SCREENSHOTS" = 1 ] && WIN_PACKAGES+=(imagemagick fonts-dejavu-core)
bash scripts/deps.sh "${WIN_PACKAGES[@]}"

if [ ! -f "$QT_WIN/lib/cmake/Qt6/qt.toolchain.cmake" ]; then
  [ -f "$TOOLCHAIN_ARCHIVE" ] || { echo "Qt for Windows is missing: $TOOLCHAIN_ARCHIVE" >&2; exit 1; }
  echo "Unpacking Qt for Windows to $QT_WIN"
  tar -xJf "$TOOLCHAIN_ARCHIVE" -C /opt
fi

cmake --preset windows >/dev/null
cmake --build --preset windows

# Wine: a prefix of the build's own, no debug chatter, no Mono or Gecko.
export WINEPREFIX="$BUILD/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "Making the Wine prefix $WINEPREFIX"
  wine wineboot -i >/dev/null 2>&1 || true
  wineserver -w
fi
# Every Wine process of this prefix is ended however the script ends.
trap 'wineserver -k 2>/dev/null || true' EXIT

# Qt's FreeType font engine for windows shown under Wine: with Wine's GDI
# fonts, Qt 6.4's Windows font engine crashes looking for a fallback font (the
# buttons' emoji). Windows itself needs nothing of the kind.
WINE_WINDOWS_PLATFORM="windows:fontengine=freetype"

# Windows paths of files here, as Wine sees them (drive Z: is /).
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# The tests: CTest starts each under Wine on a virtual display.
rm -f "$BUILD"/tests/windows/test_*.txt
status=0
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir "$BUILD" --output-on-failure || status=$?
passed=0
failed=0
skipped=0
for report in "$BUILD"/tests/windows/test_*.txt; do
  [ -f "$report" ] || continue
  grep -E '^(FAIL!|SKIP|XPASS)' -A2 "$report" || true
  totals=$(grep '^Totals:' "$report" || echo "Totals: 0 passed, 1 failed, 0 skipped")
  echo "$(basename "$report" .txt): $totals"
  read -r p f s < <(echo "$totals" | sed -E 's/Totals: ([0-9]+) passed, ([0-9]+) failed, ([0-9]+) skipped.*/\1 \2 \3/')
  passed=$((passed + p)); failed=$((failed + f)); skipped=$((skipped + s))
done

# The zip: the program, the Qt and MinGW libraries it needs, its data.
if [ "$PACKAGE" = 1 ] && [ "$status" = 0 ]; then
  dist="$BUILD/package/talvik-antivirus"
  rm -rf "$BUILD/package" && mkdir -p "$dist"/{platforms,styles,imageformats,assets,translations}
  cp "$BUILD/talvik-antivirus.exe" "$dist/"
  cp "$QT_WIN"/bin/Qt6{Core,Gui,Widgets}.dll "$dist/"
  cp "$QT_WIN/plugins/platforms/qwindows.dll" "$dist/platforms/"
  cp "$QT_WIN/plugins/styles/qwindowsvistastyle.dll" "$dist/styles/"
  cp "$QT_WIN/plugins/imageformats/qico.dll" "$dist/imageformats/"
  cp "$GCC_RUNTIME"/{libstdc++-6.dll,libgcc_s_seh-1.dll} "$MINGW_LIB/libwinpthread-1.dll" "$dist/"
  cp assets/talvik.ico assets/talvik_logo_small.png "$dist/assets/"
  cp manual.html LICENSE "$dist/"
  # Qt's own texts in Swedish, found beside the program in translations\.
  cp "$QT_TRANSLATIONS/qt_sv.qm" "$dist/translations/"
  zip_file="$BUILD/talvik-antivirus-windows-x64.zip"
  rm -f "$zip_file"
  (cd "$BUILD/package" && zip -qr "$zip_file" talvik-antivirus)
  echo "Package: $zip_file ($(du -k "$zip_file" | cut -f1) KiB)"
  for member in translations/qt_sv.qm LICENSE; do
    if ! unzip -l "$zip_file" "talvik-antivirus/$member" >/dev/null 2>&1; then
      echo "Package check FAILED: no $member in the zip" >&2
      status=1
    fi
  done

  # It starts from the unpacked folder alone: no search path, its own plugins.
  check="$(mktemp -d)"
  unzip -q "$zip_file" -d "$check"
  mkdir -p "$check/work"
  if (cd "$check/work" && env -u WINEPATH WINEQT_QPA_PLATFORM="$WINE_WINDOWS_PLATFORM" xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
        wine "$1" >/dev/null 2>&1 &
        for _ in $(seq 1 120); do
          if xdotool search --name "^ClamAV saknas / Konfiguration$" >/dev/null 2>&1; then exit 0; fi
          sleep 0.5
        done
        exit 1' _ "$check/talvik-antivirus/talvik-antivirus.exe"); then
    echo "Package check: the program started from the unpacked folder and asked for ClamAV"
  else
    echo "Package check FAILED: no window from the unpacked program" >&2
    status=1
  fi
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  rm -rf "$check"
fi

# Pictures of the program under Wine: the first start without ClamAV, and
# a scan through the fake clamscan.exe in C:\Program Files\ClamAV\.
if [ "$SCREENSHOTS" = 1 ] && [ "$status" = 0 ]; then
  export WINEPATH="$(winpath "$QT_WIN/bin");$(winpath "$GCC_RUNTIME");$(winpath "$MINGW_LIB")"
  export WINEQT_PLUGIN_PATH="$(winpath "$QT_WIN/plugins")" WINEQT_QPA_PLATFORM="$WINE_WINDOWS_PLATFORM"
  clamav="$WINEPREFIX/drive_c/Program Files/ClamAV"
  if [ -e "$clamav" ] && [ ! -f "$clamav/.talvik-fake" ]; then
    echo "$clamav exists and is not ours: no pictures taken" >&2
    exit 1
  fi
  SETTLE=4 # seconds for the window to settle (and a scan to end)
  export SETTLE
  shoot() { # name, window title, program arguments...
    local name="$1" title="$2"
    shift 2
    local work
    work="$(mktemp -d)"
    (cd "$work" && xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
        out="$1" title="$2"; shift 2
        wine "$@" >/dev/null 2>&1 &
        id=""
        for _ in $(seq 1 120); do
          id=$(xdotool search --onlyvisible --name "$title" 2>/dev/null | tail -1) && [ -n "$id" ] && break
          sleep 0.5
        done
        [ -n "$id" ] || exit 1
        sleep "$SETTLE"
        # The window as the screen shows it (Wine draws without a window manager).
        eval "$(xdotool getwindowgeometry --shell "$id")"
        import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out"' _ "$ROOT/docs/images/$name" "$title" "$@")
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    LAST_LOG="$(ls "$work"/logs/clamav_scanner_*.log 2>/dev/null | head -1 || true)"
    [ -n "$LAST_LOG" ] && cp "$LAST_LOG" "$BUILD/last_program.log"
    rm -rf "$work"
    echo "Picture: docs/images/$name"
  }
  rm -rf "$clamav"
  shoot windows_setup_first_run.png "^ClamAV saknas / Konfiguration$" "$BUILD/talvik-antivirus.exe"
  mkdir -p "$clamav"
  touch "$clamav/.talvik-fake"
  cp "$BUILD"/tests/windows/fake_clamav/{clamscan,freshclam}.exe "$clamav/"
  printf 'DatabaseMirror database.clamav.net\r\n' >"$clamav/freshclam.conf"
  # A folder of its own: the profile's Downloads is a link to the Linux home.
  sample="$WINEPREFIX/drive_c/Exempel/Hämtade filer"
  mkdir -p "$sample"
  printf 'MZ TALVIK-TEST-MARKER\r\n' >"$sample/setup.exe"
  printf 'harmless\r\n' >"$sample/readme.txt"
  SETTLE=3 shoot windows_main.png "^TALVIK Antivirus$" "$BUILD/talvik-antivirus.exe" --scan 'C:\Exempel\Hämtade filer'
  rm -rf "$clamav" "$WINEPREFIX/drive_c/Exempel"
  # The program's own log file of that scan: the detection, and CR LF throughout.
  log="$BUILD/last_program.log"
  if [ -n "$LAST_LOG" ] && grep -q '\[INFECTED\] .*setup.exe - Talvik.Test.Marker' "$log" \
     && [ "$(grep -c $'\r$' "$log")" = "$(wc -l <"$log")" ]; then
    echo "Log file $(basename "$LAST_LOG"): $(wc -l <"$log") lines, each ended by CR LF, the detection among them"
  else
    echo "Log file check FAILED: $log" >&2
    status=1
  fi
fi

# The closing line.
echo "windows: $passed passed, $failed failed, $skipped skipped"
[ "$failed" = 0 ] || status=1
exit "$status"
