#!/usr/bin/env bash
# Before and after a mend: runs the throughput and memory benchmarks of two
# builds alternately (A, B, A, B, ...), so that both see the same machine load.
#   bench/compare.sh BUILD_A BUILD_B [ROUNDS]
# A build of an earlier commit:  git archive COMMIT | tar -x -C DIR, copy bench/
# into it, then configure DIR with -DTALVIK_BUILD_BENCH=ON and build the targets
# bench_throughput and talvik_bench_app.
set -euo pipefail
A="$(realpath "${1:?first build directory}")"
B="$(realpath "${2:?second build directory}")"
ROUNDS="${3:-5}"
quiet() { grep -v -E 'XDG_RUNTIME_DIR|^Created freshclam.conf' || true; }
for round in $(seq "$ROUNDS"); do
  for build in "$A" "$B"; do
    label=$([ "$build" = "$A" ] && echo A || echo B)
    t=$("$build/bench/bench_throughput" --runs 1 2>&1 | quiet | grep '^run 1:' | sed 's/^run 1: //')
    tmp=$(mktemp -d)
    m=$(cd "$tmp" && HOME="$tmp" QT_QPA_PLATFORM=offscreen "$build/bench/talvik_bench_app" memory 2>&1 | quiet |
      awk '/^rss_idle/ {i = $2} /^rss_after_messages/ {a = $2} /^rss_peak/ {p = $2}
           END {printf "idle %.1f MB, after %.1f MB, growth %.1f MB, peak %.1f MB", i, a, a - i, p}')
    rm -rf "$tmp"
    echo "round $round $label: $t | $m"
  done
done
