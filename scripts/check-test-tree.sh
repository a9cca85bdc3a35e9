#!/usr/bin/env bash
# The test command runs every test in a tree the main job configured before it: configures a
# scratch tree as the main job does, then as the test command does, and fails unless ctest
# lists the unit tests there. scripts/check-test-tree.sh PJPROJECT_PREFIX
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
prefix=${1:?usage: scripts/check-test-tree.sh PJPROJECT_PREFIX}
. scripts/tree-options.sh
tree=$(mktemp -d "${TMPDIR:-/tmp}/kw-tree-check.XXXXXX")
trap 'rm -rf "$tree"' EXIT
cmake -S . -B "$tree" "${main_job_tree_options[@]}" -DKW_PJPROJECT_PREFIX="$prefix" >/dev/null
cmake -S . -B "$tree" "${test_tree_options[@]}" -DKW_PJPROJECT_PREFIX="$prefix" >/dev/null
# Unbuilt, each test executable is listed as <name>_NOT_BUILT; built, by its cases.
listing=$(ctest --test-dir "$tree" -N --no-tests=error)
for suite in codec_tests conformance_tests app_tests Python.Module GStreamer.Elements; do
  if ! grep -q "$suite" <<<"$listing"; then
    echo "check-test-tree: after the main job's configure, the test command's tree lacks $suite" >&2
    exit 1
  fi
done
