#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the main job need (only the missing ones);
# --report adds the browser that checks the quality report.
set -euo pipefail
packages=(cmake make g++ clang clang-format libclang-rt-14-dev pkg-config libfftw3-dev
          libgtest-dev googletest libbenchmark-dev sox libsox-fmt-all espeak-ng
          libsndfile1-dev libsoxr-dev)
# The main job's report check renders its page in headless Chromium; the tests do not need it.
[ "${1:-}" = --report ] && packages+=(chromium)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq || true
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
