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
. scripts/tree-options.sh
# Every test has a time limit well under CI's (its own TIMEOUT where it sets one, else this), so
# a hang fails that test by name; a runner that finds no tests fails too.
ctest_run() { ctest --output-on-failure --no-tests=error --timeout 900 -j"$jobs" "$@"; }
pytest_run() {
  local python=$1
  shift
  "$python" -m pytest -q -p no:cacheprovider --timeout=300 "$@"
}

# One checked-in style (.clang-format) for every source file.
git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format --dry-run --Werror

# The main job configures build/ too, without the tests: a tree configured by it first must
# still get every test here.
scripts/check-test-tree.sh "$pjproject"

# The normal build adds the Python module and the GStreamer plug-in.
cmake -S . -B build "${test_tree_options[@]}" -DKW_PJPROJECT_PREFIX="$pjproject" >/dev/null
cmake --build build -j"$jobs"
ctest_run --test-dir build
# `pip install .` as a user runs it: offline (--no-index), into a fresh environment over Debian's
# Python and its numpy; then the module's tests against the installed copy.
rm -rf build/pip-venv
/usr/bin/python3 -m venv --system-site-packages build/pip-venv
KW_PYTHON_BUILD_DIR="$top/build/pip-build" CMAKE_BUILD_PARALLEL_LEVEL="$jobs" \
  build/pip-venv/bin/python -m pip install --no-index --quiet .
(cd build && pip-venv/bin/python -c "import kwcodec")
KW_TEST_PROGRAM="$top/build/bin/test" pytest_run build/pip-venv/bin/python python/tests
# cmake --install into a scratch prefix, then C programs built with pkg-config and find_package.
tests/install/check_install.sh build
# The quality report over the normal build's programs: every row, every image and every player
# must be there, the other codecs' rows included (their tools were installed above).
scripts/report.sh
scripts/check-report.sh --require-comparisons

cmake -S . -B build-asan "${asan_tree_options[@]}" -DKW_PJPROJECT_PREFIX="$pjproject_asan" >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest_run --test-dir build-asan

# Many streams on several threads at once, under ThreadSanitizer.
cmake -S . -B build-tsan "${tsan_tree_options[@]}" -DKW_PJPROJECT_PREFIX="$pjproject" >/dev/null
cmake --build build-tsan --target codec_tests plugin_tests -j"$jobs"
for suite in codec_tests plugin_tests; do
  # GoogleTest passes a run of no tests: the count it prints must not be 0.
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 timeout 1200 "build-tsan/tests/$suite" \
    --gtest_brief=1 | tee build-tsan/$suite.log
  grep -Eq '^\[  PASSED  \] [1-9][0-9]* tests?\.' build-tsan/$suite.log
done

# A short smoke run of every fuzz target (about two minutes in all); scripts/fuzz.sh SECONDS
# runs a campaign.
scripts/fuzz.sh "${KW_FUZZ_SECONDS:-20}"
echo "All tests passed."
