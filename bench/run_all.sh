#!/usr/bin/env bash
# Builds the benchmarks and runs every one of them; bench/README.md lists the
# figures and the command behind each. Takes about twenty minutes.
#   bench/run_all.sh [BUILD_DIR]        (default: build/bench)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build/bench}"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVIK_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" -j2 --target talvik-antivirus bench_fake_scanner bench_folder_scan bench_stop_latency \
  bench_detection_latency bench_throughput talvik_bench_app bench_launch bench_flood_memory bench_engine_speed \
  bench_quarantine_move bench_history_window bench_window_scan bench_protection_status bench_tray_idle
B="$BUILD/bench"
quiet() { grep -v -E 'XDG_RUNTIME_DIR|^Created freshclam.conf' || true; }
section() { printf '\n== %s   (load average: %s)\n' "$1" "$(cut -d' ' -f1-3 /proc/loadavg)"; }

section "folder-scan overhead"
"$B/bench_folder_scan" --pairs 11

section "detection latency"
"$B/bench_detection_latency" --runs 5 --lines 50 2>&1 | quiet

section "stop latency"
"$B/bench_stop_latency" --runs 25

section "engine speed: the resident daemon against the classic scanner"
"$B/bench_engine_speed" --rounds 5 --stops 5

section "the window during a scan of 50 000 files on the daemon"
"$B/bench_window_scan" --runs 3 2>&1 | quiet

section "moving a 1 GiB file into the quarantine and back"
(cd "$BUILD" && "$B/bench_quarantine_move" --size-mb 1024 --runs 3)

section "the history with 100 000 runs"
QT_QPA_PLATFORM=offscreen "$B/bench_history_window" --runs 100000 --repeats 5 --appends 200 2>&1 | quiet

section "the protection status over 100 000 runs"
"$B/bench_protection_status" --runs 100000 --repeats 5

section "a tool that prints without end"
for c in scan-stdout scan-stderr probe-stdout probe-stderr stop-stdout stop-stderr; do
  "$B/bench_flood_memory" "$c" 2
done

section "message throughput"
"$B/bench_throughput" --runs 5 2>&1 | quiet

section "start-up (offscreen)"
tmp=$(mktemp -d)
(cd "$tmp" && export HOME="$tmp" QT_QPA_PLATFORM=offscreen &&
  "$B/bench_launch" 1 "$B/talvik_bench_app" startup >/dev/null 2>&1 &&
  "$B/bench_launch" 9 "$B/talvik_bench_app" startup 2>&1 | quiet)
section "start-up (Xvfb)"
(cd "$tmp" && export HOME="$tmp" &&
  xvfb-run -a -s "-screen 0 1280x1024x24" sh -c \
    "'$B/bench_launch' 1 '$B/talvik_bench_app' startup >/dev/null 2>&1; '$B/bench_launch' 9 '$B/talvik_bench_app' startup" 2>&1 | quiet)
rm -rf "$tmp"

section "memory"
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
mem=$(mktemp)
for i in 1 2 3 4 5; do
  tmp=$(mktemp -d)
  out=$(cd "$tmp" && HOME="$tmp" QT_QPA_PLATFORM=offscreen "$B/talvik_bench_app" memory 2>&1 | quiet)
  rm -rf "$tmp"
  idle=$(awk '/^rss_idle/ {print $2}' <<<"$out")
  after=$(awk '/^rss_after_messages/ {print $2}' <<<"$out")
  peak=$(awk '/^rss_peak/ {print $2}' <<<"$out")
  growth=$(awk -v a="$after" -v b="$idle" 'BEGIN { printf "%.3f", a - b }')
  echo "run $i: idle $idle MB, after 100000 messages $after MB (growth $growth MB), peak $peak MB"
  echo "$idle $growth" >> "$mem"
done
printf '%-34s %12.3f %s\n' rss_idle_median "$(cut -d' ' -f1 "$mem" | median)" "MB (target <= 80)"
printf '%-34s %12.3f %s\n' rss_growth_median "$(cut -d' ' -f2 "$mem" | median)" "MB (target <= 10)"
rm -f "$mem"

section "idle cost (offscreen)"
"$ROOT/bench/idle_cost.sh" "$BUILD" 5 30 offscreen
section "idle cost (Xvfb)"
"$ROOT/bench/idle_cost.sh" "$BUILD" 5 30 xvfb
section "idle in the tray (Xvfb, 10 minutes)"
"$B/bench_tray_idle" "$BUILD/talvik-antivirus" --seconds 600 2>&1 | quiet
