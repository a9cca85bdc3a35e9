#!/usr/bin/env bash
# Builds the benchmarks in a release build of their own and runs them: kw_bench (arguments go to
# it, for example --benchmark_filter=kwa48), then kw_startup, the driver's start-up per mode
# (KW_STARTUP_RUNS runs each, default 50). Not part of the tests.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
scripts/install-deps.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKW_BUILD_BENCH=ON -DKW_BUILD_TESTS=OFF
cmake --build build-bench --target kw_bench kw_startup -j"$(nproc)"
build-bench/bench/kw_bench "$@"
build-bench/bench/kw_startup build-bench/bin/test "${KW_STARTUP_RUNS:-50}"
