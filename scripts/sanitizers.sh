#!/usr/bin/env bash
# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer, and
# the core's tests (queue, runners, flags, the quarantine's hashing thread)
# under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/common.sh
bash scripts/deps.sh "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}" xvfb xauth python3
build_preset asan
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  ctest --preset asan -j 2
cmake --preset tsan >/dev/null
cmake --build --preset tsan --target test_message_queue test_tool_process test_clamav_runner \
  test_freshclam_runner test_quick_scan test_settings test_settings_faults test_logger test_clamd_engine \
  test_quarantine test_verified_copy
ctest --preset tsan -j 2
