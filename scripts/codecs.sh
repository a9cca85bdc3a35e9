# The codec names the scripts run and what they need to know of each (sourced, not run):
# the sample rate of its default input, its nominal bit rate in kbit/s and its group.
default_codecs="pcmu pcma kwav6 kwa8v6 kwa16v6 kwa16v6hq kwa32v6 kwa48v6 kwa48v6hq kwev6 kwa48v63d kwa48v6hq3d"
# The other codecs the quality report sets beside these, coded by Debian's tools
# (scripts/comparison-codecs.sh runs them).
comparison_codecs="codec2-700c codec2-1200 codec2-1300 codec2-1400 codec2-1600 codec2-2400
  codec2-3200 opus-6k opus-12k opus-18k opus-24k opus-32k opus-64k lc3-16k lc3-24k lc3-32k lc3-48k
  lc3-64k"

# A comparison codec takes the input at the rate of this family's mode nearest in bit rate, so
# that its row compares like with like (the same file, the same band): Codec 2 codes 8 kHz only;
# 12 kbit/s is nearer 18.25 (KWA16V6) than 6 (KWA8V6); at 24 kbit/s KWA48V6 is the full-band one.
rate_of() {
  case "$1" in
    pcmu|pcma|kwev6|kwav6|kwa8v6|codec2-*|opus-6k) echo 8000 ;;
    kwa16v6|kwa16v6hq|opus-12k|opus-18k|opus-32k|lc3-16k|lc3-32k) echo 16000 ;;
    kwa32v6) echo 32000 ;;
    *) echo 48000 ;;
  esac
}

# Bytes per frame x 8 / frame length, as in the README's codec table; KWE's is its ceiling.
bit_rate_of() {
  case "$1" in
    pcmu|pcma) echo 64 ;;
    kwev6) echo 3 ;;
    kwav6) echo 2.8 ;;
    kwa8v6) echo 6 ;;
    kwa16v6) echo 18.25 ;;
    kwa16v6hq) echo 32.25 ;;
    kwa32v6|kwa48v6|kwa48v63d) echo 24 ;;
    kwa48v6hq|kwa48v6hq3d) echo 64 ;;
    codec2-700c) echo 0.7 ;;
    codec2-[0-9]*) awk -v bps="${1#codec2-}" 'BEGIN { print bps / 1000 }' ;;
    opus-*k|lc3-*k) local kbps=${1#*-}; echo "${kbps%k}" ;;
    *) echo "?" ;;
  esac
}

# This family (KWA, KWE) or the codec a comparison row stands for.
group_of() {
  case "$1" in
    kwe*) echo KWE ;;
    kwa*) echo KWA ;;
    pcmu|pcma) echo G.711 ;;
    opus-*) echo Opus ;;
    codec2-*) echo "Codec 2" ;;
    lc3-*) echo LC3 ;;
    *) echo "?" ;;
  esac
}
