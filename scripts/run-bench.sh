#!/usr/bin/env bash
# Builds the benchmarks in a release build of their own and runs them. Arguments go to kw_bench
# (for example --benchmark_filter=kwa48). Not part of the tests.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
scripts/install-deps.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKW_BUILD_BENCH=ON -DKW_BUILD_TESTS=OFF
cmake --build build-bench --target kw_bench -j"$(nproc)"
build-bench/bench/kw_bench "$@"
