#!/usr/bin/env bash
# Runs every test: the unit and end-to-end tests in a normal build and again under
# AddressSanitizer + UndefinedBehaviorSanitizer (over a pjproject built with AddressSanitizer and
# its asserts on), the threads tests under ThreadSanitizer, the quality report (beside Opus, Codec 2
# and LC3) checked in headless Chromium, then a short smoke run of each fuzzer.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
scripts/install-deps.sh --sanitizers --report
pjproject=$(scripts/build-pjproject.sh release)
pjproject_asan=$(scripts/build-pjproject.sh asan)
jobs=$(nproc)

# One checked-in style (.clang-format) for every source file.
git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format --dry-run --Werror

# The normal build adds the Python module and the GStreamer plug-in, with Debian's Python (a
# python3 earlier on PATH may not see Debian's numpy and pytest).
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKW_PJPROJECT_PREFIX="$pjproject" \
  -DKW_BUILD_PYTHON=ON -DKW_BUILD_GSTREAMER=ON -DPython_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"
# `pip install .` as a user runs it: offline (--no-index), into a fresh environment over Debian's
# Python and its numpy; then the module's tests against the installed copy.
rm -rf build/pip-venv
/usr/bin/python3 -m venv --system-site-packages build/pip-venv
KW_PYTHON_BUILD_DIR="$top/build/pip-build" CMAKE_BUILD_PARALLEL_LEVEL="$jobs" \
  build/pip-venv/bin/python -m pip install --no-index --quiet .
(cd build && pip-venv/bin/python -c "import kwcodec")
KW_TEST_PROGRAM="$top/build/bin/test" build/pip-venv/bin/python -m pytest -q -p no:cacheprovider \
  python/tests
# cmake --install into a scratch prefix, then C programs built with pkg-config and find_package.
tests/install/check_install.sh build
# The quality report over the normal build's programs: every row, every image and every player
# must be there, the other codecs' rows included (their tools were installed above).
scripts/report.sh
scripts/check-report.sh --require-comparisons

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKW_SANITIZE=ON \
  -DKW_PJPROJECT_PREFIX="$pjproject_asan" >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"

# Many streams on several threads at once, under ThreadSanitizer.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKW_SANITIZE_THREAD=ON \
  -DKW_PJPROJECT_PREFIX="$pjproject" >/dev/null
cmake --build build-tsan --target codec_tests plugin_tests -j"$jobs"
for suite in codec_tests plugin_tests; do
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "build-tsan/tests/$suite" --gtest_brief=1
done

# A short smoke run of every fuzz target (about two minutes in all); scripts/fuzz.sh SECONDS
# runs a campaign.
scripts/fuzz.sh "${KW_FUZZ_SECONDS:-20}"
echo "All tests passed."
