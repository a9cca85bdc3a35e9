# The other codecs the quality report sets beside this family, run with Debian's tools on the same
# inputs (sourced by scripts/report.sh, not run): the commands and package each needs, the input
# it takes, and its encode and decode commands. Only comparison_code is timed: the conversions
# around it are not the codec's work.

comparison_tools() {
  case "$1" in
    opus-*) echo "opusenc opusdec" ;;
    codec2-*) echo "c2enc c2dec" ;;
    lc3-*) echo "elc3 dlc3" ;;
  esac
}

comparison_package() {
  case "$1" in
    opus-*) echo opus-tools ;;
    codec2-*) echo codec2 ;;
    lc3-*) echo liblc3-tools ;;
  esac
}

# The first of the codec's commands missing from PATH, or nothing when all are there.
comparison_missing_tool() {
  local tool
  for tool in $(comparison_tools "$1"); do
    command -v "$tool" >/dev/null || { echo "$tool"; return; }
  done
}

# Codec 2 takes headerless 16-bit samples at 8 kHz; opusenc and elc3 take the WAV file as it is
# (the input is already at the row's rate: scripts/codecs.sh).
comparison_prepare() { # codec source.wav work-directory
  case "$1" in
    codec2-*) sox "$2" -t raw -r 8000 -e signed -b 16 -c 1 "$3/input.raw" ;;
    *) cp "$2" "$3/input.wav" ;;
  esac
}

# Encodes the prepared input and decodes it again: the commands whose time the report shows.
comparison_code() { # codec work-directory rate
  local codec=$1 work=$2 rate=$3 setting=${1#*-}
  case "$codec" in
    opus-*)
      opusenc --quiet --bitrate "${setting%k}" "$work/input.wav" "$work/coded.opus" &&
        opusdec --quiet --rate "$rate" "$work/coded.opus" "$work/decoded.wav"
      ;;
    codec2-*)
      c2enc "${setting^^}" "$work/input.raw" "$work/coded.c2" &&
        c2dec "${setting^^}" "$work/coded.c2" "$work/decoded.raw"
      ;;
    lc3-*)
      elc3 -b "$((${setting%k} * 1000))" "$work/input.wav" "$work/coded.lc3" &&
        dlc3 -b 16 "$work/coded.lc3" "$work/decoded.wav"
      ;;
  esac
}

# The decoded audio as 16-bit mono WAV at the row's rate, for kw_quality.
comparison_finish() { # codec work-directory rate decoded.wav
  case "$1" in
    codec2-*) sox -t raw -r 8000 -e signed -b 16 -c 1 "$2/decoded.raw" "$4" ;;
    *) sox "$2/decoded.wav" -r "$3" -c 1 -b 16 "$4" ;;
  esac
}
