# shellcheck shell=bash
# Shell functions shared by the load and fail-over scripts: free ports on 127.0.0.1, waits with
# a bound, the speech pcap, and the processes a run starts (stopped by their id at exit).
# Sourced, not run.

KW_SIPP_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
KW_STARTED_PIDS=()

# Prints COUNT ports on 127.0.0.1, each the first of 16 that were free for both UDP and TCP
# when probed (SIPp's media sockets take the ports above the one it is given), taken from a
# random place in 20000-32000: below Linux's ephemeral range, so that outgoing sockets do not
# take them in the meantime.
kw_free_ports() {
    python3 - "$1" <<'PY'
import random, socket, sys
count, found = int(sys.argv[1]), []
def free(port):
    for kind in (socket.SOCK_DGRAM, socket.SOCK_STREAM):
        with socket.socket(socket.AF_INET, kind) as probe:
            try:
                probe.bind(("127.0.0.1", port))
            except OSError:
                return False
    return True
for base in random.sample(range(20000, 32000, 16), 750):
    if all(free(port) for port in range(base, base + 16)):
        found.append(base)
        if len(found) == count:
            break
print(" ".join(map(str, found)))
PY
}

# kw_wait_until SECONDS WHAT COMMAND...: runs COMMAND every 0.2 s until it succeeds; after
# SECONDS it gives up, says what it was waiting for and fails. The bound is a guard against a
# hang, not a measure: on a busy machine it is generous.
kw_wait_until() {
    local seconds=$1 what=$2
    shift 2
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        if ((SECONDS >= deadline)); then
            echo "gave up after ${seconds}s waiting for: $what" >&2
            return 1
        fi
        sleep 0.2
    done
}

# kw_speech_pcap DIR SECONDS: DIR/speech.pcap, made once per directory.
kw_speech_pcap() {
    [[ -s $1/speech.pcap ]] || python3 "$KW_SIPP_DIR/speech_pcap.py" "$1/speech.pcap" --seconds "$2"
}

# kw_start LOG COMMAND...: starts COMMAND in the background with its output in LOG; the pid is in
# KW_LAST_PID and stopped by kw_stop_all.
kw_start() {
    local log=$1
    shift
    "$@" >"$log" 2>&1 &
    KW_LAST_PID=$!
    KW_STARTED_PIDS+=("$KW_LAST_PID")
}

# Stops every process kw_start started that still runs: SIGTERM, then SIGKILL after 10 s.
kw_stop_all() {
    local pid
    for pid in "${KW_STARTED_PIDS[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in "${KW_STARTED_PIDS[@]}"; do
        local tries=50
        while kill -0 "$pid" 2>/dev/null && ((tries-- > 0)); do sleep 0.2; done
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    KW_STARTED_PIDS=()
}

# kw_outcomes LOGFILE: counts of the caller's per-call lines "ok", "peer-bye" and "failed".
kw_outcome_count() {
    local kind=$1 log=$2
    grep -c "^$kind " "$log" 2>/dev/null || true
}
