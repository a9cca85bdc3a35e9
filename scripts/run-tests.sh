#!/usr/bin/env bash
# Runs every test: the unit and end-to-end tests in a normal build and again under
# AddressSanitizer + UndefinedBehaviorSanitizer, then a short smoke run of each fuzzer.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
scripts/install-deps.sh
jobs=$(nproc)

# One checked-in style (.clang-format) for every source file.
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"
# cmake --install into a scratch prefix, then C programs built with pkg-config and find_package.
tests/install/check_install.sh build

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKW_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"

# Many streams on several threads at once, under ThreadSanitizer.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKW_SANITIZE_THREAD=ON >/dev/null
cmake --build build-tsan --target codec_tests plugin_tests -j"$jobs"
for suite in codec_tests plugin_tests; do
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "build-tsan/tests/$suite" --gtest_brief=1
done

if ls fuzz/*.cpp >/dev/null 2>&1; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKW_BUILD_FUZZ=ON -DKW_SANITIZE=ON -DKW_BUILD_TESTS=OFF >/dev/null
  cmake --build build-fuzz -j"$jobs"
  for source in fuzz/*.cpp; do
    name=$(basename "$source" .cpp)
    work=$(mktemp -d)
    echo "== fuzz smoke run: $name"
    (cd "$work" && "$top/build-fuzz/fuzz/$name" -max_total_time="${KW_FUZZ_SECONDS:-60}" -rss_limit_mb=2048 \
      -print_final_stats=1 >fuzz.log 2>&1) || { tail -n 60 "$work/fuzz.log"; exit 1; }
    tail -n 3 "$work/fuzz.log"
    rm -rf "$work"
  done
fi
echo "All tests passed."
