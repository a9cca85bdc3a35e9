#!/usr/bin/env bash
# A few calls at once from SIPp through two kwgate instances back to back (PCMU -> KW link ->
# PCMU) to a recording far end. Verdicts from counters, none from timing: SIPp places every call
# and each ends "ok" (answered, held, hung up with a 200 to its BYE); the far end saw every call
# answered and hung up, took RTP on each, with no sequence gap and no duplicate.
# Usage: sipp_two_gateways_test.sh KWGATE [MODE]
set -euo pipefail
GATEWAY=$(realpath -m "$1") # the test works in its own directory
MODE=${2:-KWAV6}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=deploy/sipp/load-lib.sh
source "$ROOT/deploy/sipp/load-lib.sh"
# Six calls, all up at once (placed 0.1 s apart, each held 3 s), through each gateway together.
CALLS=6
AT_ONCE=6

DIR=$(mktemp -d /tmp/kw-scale-test.XXXXXX)
cd "$DIR"
finish() {
    local status=$?
    kw_stop_all
    if ((status == 0)); then rm -rf "$DIR"; else
        for log in "$DIR"/*.log "$DIR"/far.jsonl; do [[ -f $log ]] && { echo "== $log"; tail -n 30 "$log"; }; done
    fi
}
trap finish EXIT

read -r FAR_SIP FAR_RTP UAC_SIP UAC_RTP A_LOCAL A_LINK B_LOCAL B_LINK <<<"$(kw_free_ports 8)"
kw_speech_pcap "$DIR" 5
kw_start far.log python3 "$KW_SIPP_DIR/recording_uas.py" --sip-port "$FAR_SIP" \
    --rtp-port "$FAR_RTP" --report far.jsonl --record 0 --ready-file far.ready --events far-events.txt
FAR_PID=$KW_LAST_PID
kw_start gateway-B.log "$GATEWAY" --local-listen "127.0.0.1:$B_LOCAL" --link-listen "127.0.0.1:$B_LINK" \
    --local-peer "127.0.0.1:$FAR_SIP" --mode "$MODE" --ready-file B.ready
kw_start gateway-A.log "$GATEWAY" --local-listen "127.0.0.1:$A_LOCAL" --link-listen "127.0.0.1:$A_LINK" \
    --link-peer "127.0.0.1:$B_LINK" --mode "$MODE" --ready-file A.ready
for ready in far.ready B.ready A.ready; do kw_wait_until 60 "$ready" test -s "$ready"; done

# -timeout bounds the whole SIPp run: a hang fails here, by name, rather than at ctest's limit.
status=0
sipp -sf "$KW_SIPP_DIR/uac_pcmu.xml" -s kw "127.0.0.1:$A_LOCAL" -i 127.0.0.1 -p "$UAC_SIP" \
    -mi 127.0.0.1 -mp "$UAC_RTP" -m "$CALLS" -l "$AT_ONCE" -r 10 -d 3000 -nostdin \
    -trace_logs -log_file calls.log -trace_stat -stf caller-stats.csv -timeout 90 \
    >caller.log 2>&1 || status=$?
# The far end's BYEs come after the caller's: wait for them (the count, not a time).
far_byes() { (($(grep -c '^bye ' far-events.txt || true) >= CALLS)); }
kw_wait_until 60 "the far end's $CALLS BYEs" far_byes || true
kill -TERM "$FAR_PID"
kw_wait_until 30 "the far end's report" test -s far.jsonl

python3 - "$status" "$CALLS" <<'PY'
import csv, json, sys
sipp_status, calls = int(sys.argv[1]), int(sys.argv[2])
stats = list(csv.DictReader(open("caller-stats.csv"), delimiter=";"))[-1]
outcomes = [line.split()[0] for line in open("calls.log") if line.strip()]
far = [json.loads(line) for line in open("far.jsonl")]
problems = []
if sipp_status != 0:
    problems.append(f"SIPp exited with {sipp_status}")
if int(stats["SuccessfulCall(C)"]) != calls or int(stats["FailedCall(C)"]) != 0:
    problems.append(f"SIPp: {stats['SuccessfulCall(C)']} successful, {stats['FailedCall(C)']} failed")
if outcomes != ["ok"] * calls:
    problems.append(f"caller outcomes {outcomes}")
if len(far) != calls:
    problems.append(f"the far end saw {len(far)} calls")
for call in far:
    if not call["ended"] or call["packets"] == 0 or call["lost"] or call["duplicates"]:
        problems.append(f"far end: {call}")
for problem in problems:
    print("FAIL:", problem)
if not problems:
    print(f"{calls} calls through two gateways: all ok; far end: {sum(c['packets'] for c in far)} RTP packets, none lost")
sys.exit(1 if problems else 0)
PY
