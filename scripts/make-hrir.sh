#!/usr/bin/env bash
# Makes hrir.wav for the 3D modes in directory $1 (default: the current directory) from the KEMAR
# head-related impulse responses measured in the horizontal plane that Debian ships in
# soundscaperenderer-common: a 720-channel 44.1 kHz file whose channels 2n+1 and 2n+2 are the
# left and right ear for a source at azimuth n degrees (counter-clockwise, 0 = straight ahead).
# The left/right pair of azimuth $2 (default 0: straight ahead, whose left ear has about unity
# loudness gain in the 3D modes) becomes 16-bit stereo PCM at 48000 Hz, 557 frames, at the
# measured level (no normalisation). Installs the package when it is missing.
set -euo pipefail
out=${1:-.}
azimuth=${2:-0}
source=/usr/share/ssr/impulse_responses/hrirs/hrirs_kemar.wav
if ! [[ "$azimuth" =~ ^[0-9]+$ ]] || ((azimuth > 359)); then
  echo "usage: $0 [directory] [azimuth 0..359]" >&2
  exit 2
fi
if [ ! -f "$source" ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq || true
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
    soundscaperenderer-common
fi
mkdir -p "$out"
left=$((2 * azimuth + 1))
right=$((2 * azimuth + 2))
# -D: no dither, so the same azimuth always gives the same file.
sox -D "$source" -e signed-integer -b 16 -c 2 "$out/hrir.wav" remix "$left" "$right" rate -v 48000
soxi "$out/hrir.wav" | grep -E 'Channels|Sample Rate|Duration|Encoding' || true
