#!/usr/bin/env bash
# Soak test (not part of CI): builds kw_soak with AddressSanitizer, whose LeakSanitizer checks at
# exit that nothing leaked, and runs streams of every mode on two threads for SECONDS (default
# 180), printing the resident memory as it goes: scripts/soak.sh [SECONDS] [kw_soak options].
# KW_SOAK_PLAIN=1 builds without the sanitizers instead, for memory figures of the codec alone.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
seconds=${1:-180}
shift || true
if [ "${KW_SOAK_PLAIN:-0}" = 1 ]; then
  build=build-soak-plain
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKW_BUILD_BENCH=ON -DKW_BUILD_TESTS=OFF >/dev/null
else
  build=build-soak
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKW_SANITIZE=ON -DKW_BUILD_BENCH=ON \
    -DKW_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target kw_soak -j"$(nproc)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  "$build/bench/kw_soak" --seconds "$seconds" "$@"
