#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the main job need (only the missing ones),
# then builds pjproject 2.17 into its cache (scripts/build-pjproject.sh; a no-op once built).
# --report adds what the quality report needs beyond the build: the other codecs it compares
# (Opus, Codec 2 and LC3 tools) and the browser that checks its page; --sanitizers adds the
# pjproject build of the sanitizer tests.
set -euo pipefail
packages=(cmake make g++ clang clang-format libclang-rt-14-dev pkg-config libfftw3-dev
          libgtest-dev googletest libbenchmark-dev sox libsox-fmt-all espeak-ng
          libsndfile1-dev libsoxr-dev git curl ca-certificates
          python3-dev python3-numpy pybind11-dev python3-pytest python3-pytest-timeout
          python3-venv
          libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools
          gstreamer1.0-plugins-good
          libmediastreamer-dev libmediastreamer-tools linphone-cli
          sip-tester kamailio)
# The Python module and the GStreamer plug-in are built and tested with Debian's Python
# (/usr/bin/python3, which sees python3-numpy and python3-pytest) and GStreamer 1.22; the
# mediastreamer2 plug-in against Debian's mediastreamer2 5.1, its mediastream tool and Linphone's
# command-line clients; the gateway's load and fail-over runs with SIPp and Kamailio (the tests
# start them on 127.0.0.1 themselves; the package's own service is not used).
# The report's check renders its page in headless Chromium; the unit tests need neither it nor
# the other codecs' tools.
pjproject_variants=(release)
for option in "$@"; do
  case $option in
  --report) packages+=(chromium opus-tools codec2 liblc3-tools) ;;
  --sanitizers) pjproject_variants+=(asan) ;;
  *) echo "install-deps: unknown option $option" >&2; exit 2 ;;
  esac
done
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

for variant in "${pjproject_variants[@]}"; do
  "$(dirname "$0")/build-pjproject.sh" "$variant" >/dev/null
done
