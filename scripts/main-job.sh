#!/usr/bin/env bash
# The main job: builds the program, makes the default inputs (speech and music, and hrir.wav for
# the 3D modes) and runs every codec over them, printing each run's result lines.
# Outputs land in out/ (out/<codec>-<input>.wav); the quality report in out/report/index.html.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
scripts/install-deps.sh --report
. scripts/tree-options.sh
cmake -S . -B build "${main_job_tree_options[@]}" \
  -DKW_PJPROJECT_PREFIX="$(scripts/build-pjproject.sh release)" >/dev/null
cmake --build build --target kw_test_app -j"$(nproc)"
[ -f out/speech-8000.wav ] || scripts/make-input.sh out
if [ -x scripts/make-hrir.sh ] && [ ! -f out/hrir.wav ]; then scripts/make-hrir.sh out || true; fi

. scripts/codecs.sh
codecs=(${KW_CODECS:-$default_codecs})
status=0
for codec in "${codecs[@]}"; do
  rate=$(rate_of "$codec")
  for input in speech music; do
    echo "== $codec on $input-$rate.wav"
    # The 3D modes read hrir.wav from the current directory.
    (cd out && "$top/build/bin/test" "$codec" "$input-$rate.wav" "$codec-$input.wav") || status=1
  done
done

# The quality report over the same inputs, then its check in a headless browser.
scripts/report.sh || status=1
scripts/check-report.sh || status=1
echo "Quality report: $top/out/report/index.html"
exit $status
