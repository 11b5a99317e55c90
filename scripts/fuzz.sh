#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for a bounded time (seconds, default 20).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds="${1:-20}"
bash scripts/deps.sh clang libclang-rt-14-dev
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzz_config fuzz_scan_output fuzz_freshclam_line
for target in fuzz_config fuzz_scan_output fuzz_freshclam_line; do
  corpus="fuzz/corpus/${target#fuzz_}"
  work="$(mktemp -d)"
  cp -r "$corpus"/. "$work"/
  echo "== $target (${seconds}s)"
  # The fuzzer's own status decides; the filter only shortens what is shown.
  set +e
  QT_QPA_PLATFORM=offscreen "build/fuzz/fuzz/$target" -max_total_time="$seconds" -timeout=5 \
    -max_len=4096 -print_final_stats=1 "$work" > "$work.log" 2>&1
  status=$?
  set -e
  grep -E 'stat::number_of_executed_units|Done|ERROR|SUMMARY' "$work.log" || true
  if [ "$status" -ne 0 ]; then
    tail -40 "$work.log"
    exit "$status"
  fi
  rm -f "$work.log"
  rm -rf "$work"
done
