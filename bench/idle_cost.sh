#!/usr/bin/env bash
# Idle cost of the real program: CPU time over an idle stretch, read from
# /proc/<pid>/stat (utime + stime, all threads) and /proc/<pid>/task/*/schedstat
# (nanoseconds on a CPU), and its resident size while idle.
#   bench/idle_cost.sh BUILD_DIR [RUNS] [SECONDS] [offscreen|xvfb]
set -euo pipefail
BUILD="${1:?build directory}"
RUNS="${2:-5}"
SECONDS_IDLE="${3:-30}"
PLATFORM="${4:-offscreen}"
APP="$BUILD/talvik-antivirus"
TICK=$(getconf CLK_TCK)

cpu_ns() { # the process's CPU time in nanoseconds, from the schedulers' counters
  local pid=$1 total=0 t
  for t in /proc/"$pid"/task/*/schedstat; do
    read -r run _ < "$t" || continue
    total=$((total + run))
  done
  echo "$total"
}
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

run_once() {
  local tmp pid
  tmp=$(mktemp -d)
  (
    cd "$tmp"
    export HOME="$tmp"
    if [ "$PLATFORM" = xvfb ]; then
      exec xvfb-run -a -s "-screen 0 1280x1024x24" "$APP"
    else
      QT_QPA_PLATFORM=offscreen exec "$APP"
    fi
  ) >/dev/null 2>&1 &
  local launcher=$!
  # The program itself (under xvfb-run it is a child of the wrapper).
  for _ in $(seq 100); do
    pid=$(pgrep -n -f "^$APP\$" || true)
    [ -n "$pid" ] && break
    sleep 0.1
  done
  [ -n "$pid" ] || { echo "the program did not start" >&2; kill "$launcher"; return 1; }
  sleep 3 # start-up is not idle time
  local ns0 t0 ns1 t1 rss
  ns0=$(cpu_ns "$pid"); t0=$(cpu_ticks "$pid")
  sleep "$SECONDS_IDLE"
  ns1=$(cpu_ns "$pid"); t1=$(cpu_ticks "$pid")
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
  kill "$pid"
  wait "$launcher" 2>/dev/null || true
  rm -rf "$tmp"
  awk -v ns=$((ns1 - ns0)) -v ticks=$((t1 - t0)) -v tick="$TICK" -v s="$SECONDS_IDLE" -v rss="$rss" 'BEGIN {
    printf "%.3f %.3f %.1f\n", 100 * ns / 1e9 / s, 100 * ticks / tick / s, rss / 1024 }'
}

echo "run  cpu%(schedstat)  cpu%(stat ticks)  rss MB   [$PLATFORM, ${SECONDS_IDLE}s idle each]"
results=()
for i in $(seq "$RUNS"); do
  r=$(run_once)
  results+=("$r")
  echo "$i  $r"
done
printf '%s\n' "${results[@]}" | sort -n -k1 | awk -v n="$RUNS" '
  { cpu[NR] = $1; rss[NR] = $3 }
  END {
    m = (n % 2) ? cpu[(n + 1) / 2] : (cpu[n / 2] + cpu[n / 2 + 1]) / 2
    printf "%-34s %12.3f %s\n", "idle_cpu_median", m, "% of one core (target <= 0.5)"
  }'
printf '%s\n' "${results[@]}" | sort -n -k3 | awk -v n="$RUNS" '
  { rss[NR] = $3 }
  END {
    m = (n % 2) ? rss[(n + 1) / 2] : (rss[n / 2] + rss[n / 2 + 1]) / 2
    printf "%-34s %12.3f %s\n", "idle_rss_median", m, "MB (target <= 80)"
  }'
