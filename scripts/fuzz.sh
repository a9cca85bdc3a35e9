#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer) and runs each
# for SECONDS: scripts/fuzz.sh SECONDS [target...]. Every path is absolute and under the
# repository: new inputs go to out/fuzz-corpus/<target>/ (the checked-in seeds in
# fuzz/corpus/<target>/ are only read), crash files to out/fuzz-artifacts/<target>/ and the logs
# to out/fuzz-logs/<target>.log. KW_FUZZ_PARALLEL=N runs N targets at once (niced, one worker
# each). Exits 1 when a target found anything.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
seconds=${1:?usage: scripts/fuzz.sh SECONDS [target...]}
shift
parallel=${KW_FUZZ_PARALLEL:-1}
if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for source in fuzz/*.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no fuzz targets found in fuzz/" >&2
  exit 1
fi

# pjproject's release build: its objects are gcc's, and clang's sanitizer runtime is not gcc's.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKW_BUILD_FUZZ=ON -DKW_SANITIZE=ON -DKW_SANITIZE_THREAD=OFF -DKW_BUILD_TESTS=OFF \
  -DKW_BUILD_PROGRAMS=ON -DKW_BUILD_PYTHON=OFF -DKW_BUILD_GSTREAMER=OFF -DKW_BUILD_MEDIASTREAMER=OFF \
  -DKW_BUILD_BENCH=OFF \
  -DKW_PJPROJECT_PREFIX="$(scripts/build-pjproject.sh release)" >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]}"

# One target: its own corpus, artifacts and log; the WAV readers get the chunk-name dictionary.
run_target() {
  local name=$1
  local corpus="$top/out/fuzz-corpus/$name" artifacts="$top/out/fuzz-artifacts/$name"
  local log="$top/out/fuzz-logs/$name.log"
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  # An input is a hang only after a minute: a busy machine slows every input many times over.
  local options=(-max_total_time="$seconds" -rss_limit_mb=2048 -timeout=60 -print_final_stats=1
    -artifact_prefix="$artifacts/")
  case $name in hrir_fuzz | wav_player_fuzz) options+=(-dict="$top/fuzz/wav.dict") ;; esac
  # Program targets: short programs keep the expensive calls (creating objects, long loss runs)
  # from swamping a run, and every state they reach is still reachable.
  case $name in api_fuzz) options+=(-max_len=128) ;; kwe_fuzz) options+=(-max_len=512) ;;
    rtp_depay_fuzz | kwb_parse_fuzz) options+=(-max_len=4096) ;; esac
  local seeds=()
  [ -d "$top/fuzz/corpus/$name" ] && seeds=("$top/fuzz/corpus/$name")
  nice -n 10 "$top/build-fuzz/fuzz/$name" "${options[@]}" "$corpus" "${seeds[@]}" >"$log" 2>&1
}

# The final statistics of a run: inputs run, speed, coverage (cov) and features (ft).
summarise() {
  local name=$1 log="$top/out/fuzz-logs/$1.log"
  local runs speed last
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  last=$(grep -E '^#[0-9]+.*cov:' "$log" | tail -n 1 | grep -oE 'cov: [0-9]+ ft: [0-9]+' || true)
  echo "$name: ${runs:-?} inputs, ${speed:-?} exec/s, ${last:-no coverage line}"
}

failed=0
pids=()
names=()
for name in "${targets[@]}"; do
  run_target "$name" &
  pids+=($!)
  names+=("$name")
  # Wait for the oldest run when the wanted number are running.
  if [ ${#pids[@]} -ge "$parallel" ]; then
    if ! wait "${pids[0]}"; then
      echo "== FAILED: ${names[0]}"
      tail -n 60 "$top/out/fuzz-logs/${names[0]}.log"
      failed=1
    fi
    summarise "${names[0]}"
    pids=("${pids[@]:1}")
    names=("${names[@]:1}")
  fi
done
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    echo "== FAILED: ${names[$i]}"
    tail -n 60 "$top/out/fuzz-logs/${names[$i]}.log"
    failed=1
  fi
  summarise "${names[$i]}"
done
exit "$failed"
