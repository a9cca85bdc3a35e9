# The codec names the scripts run and what they need to know of each (sourced, not run):
# the sample rate of its default input and its nominal bit rate in kbit/s.
default_codecs="pcmu pcma kwav6 kwa8v6 kwa16v6 kwa16v6hq kwa32v6 kwa48v6 kwa48v6hq kwev6 kwa48v63d kwa48v6hq3d"

rate_of() {
  case "$1" in
    pcmu|pcma|kwev6|kwav6|kwa8v6) echo 8000 ;;
    kwa16v6|kwa16v6hq) echo 16000 ;;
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
    *) echo "?" ;;
  esac
}
