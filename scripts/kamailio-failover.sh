#!/usr/bin/env bash
# Calls through Kamailio over three gateways, one of them lost mid-run and started again.
#
# SIPp places PCMU calls (speech from a pcap) at Kamailio, whose dispatcher spreads them
# round-robin over the local sides of three kwgate instances A1-A3; all three carry their calls
# in the KW mode to one far gateway B (the other site), which hands them to a SIPp far end that
# echoes the audio. Several calls are up at once. Once A2 holds calls, A2 is killed (SIGTERM by
# default: it ends its calls with BYE and exits; with --signal KILL a machine lost: the caller's
# BYE gets Kamailio's 408, and B ends its legs of those calls once they have carried no RTP or
# RTCP for B's --media-timeout). Then:
#   - the calls A2 carried end, at the caller, at B and at the far end;
#   - Kamailio's OPTIONS pings (and INVITEs that time out) mark A2 inactive, and new calls go to
#     A1 and A3 (an INVITE that meets A2 first is tried on the next gateway);
#   - A2 started again answers the pings, is marked active, and takes calls again.
# The caller then stops placing calls and every call ends. The verdicts come from Kamailio's log
# (which gateway answered which call, the BYEs), the caller's one line per call (ok, peer-bye,
# failed) and B's log: every call A2 held at the kill ended and was not "ok", every other call
# is "ok", A2 took at least one call after its restart, and it ended "ok"; B ended every call it
# took, those of the lost A2 by the media timeout after SIGKILL and none by it otherwise. Exit 0
# when all hold.
#
# Usage: scripts/kamailio-failover.sh [--gateway PATH | --stand-in] [--mode NAME] [--rate CPS]
#          [--hold-ms MS] [--calls N] [--signal TERM|KILL] [--held N] [--calls-after N]
#          [--media-timeout S] [--dir DIR] [--keep]
#   --gateway PATH  the kwgate program (default build/bin/kwgate)
#   --stand-in      three SIPp far ends in place of the gateways: Kamailio alone is shown
#   --calls N       calls up at once at most (default 6)
#   --held N        calls A2 holds when it is killed (default 2)
#   --calls-after N calls answered by the others after the loss before A2 restarts (default 4)
#   --media-timeout S  B's media timeout (default 12: above the 5 s between pjmedia's RTCP
#                   reports, which are all a KW link carries in a pause of the speech)
#   --dir DIR       keep every log in DIR (default: a temporary directory, removed on success)
# Everything listens on 127.0.0.1, on ports probed free. Kamailio runs as the calling user in the
# foreground with its configuration, pid file and control socket in the run's directory.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=deploy/sipp/load-lib.sh
source "$ROOT/deploy/sipp/load-lib.sh"

GATEWAY=$ROOT/build/bin/kwgate
STAND_IN=0
MODE=KWAV6
RATE=3
HOLD_MS=4000
CONCURRENT=6
SIGNAL=TERM
CALLS_AFTER=4
HELD=2
MEDIA_TIMEOUT=12
DIR=""
KEEP=0
while (($#)); do
    case $1 in
    --gateway) GATEWAY=$2; shift ;;
    --stand-in) STAND_IN=1 ;;
    --mode) MODE=$2; shift ;;
    --rate) RATE=$2; shift ;;
    --hold-ms) HOLD_MS=$2; shift ;;
    --calls) CONCURRENT=$2; shift ;;
    --signal) SIGNAL=$2; shift ;;
    --calls-after) CALLS_AFTER=$2; shift ;;
    --held) HELD=$2; shift ;;
    --media-timeout) MEDIA_TIMEOUT=$2; shift ;;
    --dir) DIR=$2; KEEP=1; shift ;;
    --keep) KEEP=1 ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
    shift
done
for tool in sipp kamailio kamcmd python3; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done
((STAND_IN)) || [[ -x $GATEWAY ]] || { echo "no gateway program at $GATEWAY" >&2; exit 2; }
GATEWAY=$(realpath -m "$GATEWAY") # the run works in its own directory

if [[ -z $DIR ]]; then DIR=$(mktemp -d /tmp/kw-failover.XXXXXX); fi
mkdir -p "$DIR"
DIR=$(cd "$DIR" && pwd)
cd "$DIR" # SIPp finds speech.pcap in its working directory
finish() {
    local status=$?
    kw_stop_all
    if ((status == 0 && !KEEP)); then rm -rf "$DIR"; else echo "logs kept in $DIR" >&2; fi
}
trap finish EXIT

read -r KAM_PORT FAR_PORT FAR_MEDIA UAC_PORT UAC_MEDIA A1 A2 A3 L1 L2 L3 B_LOCAL B_LINK \
    <<<"$(kw_free_ports 13)"
LOCAL_PORTS=("$A1" "$A2" "$A3") # Ai's local side: Kamailio's destinations
LINK_PORTS=("$L1" "$L2" "$L3")  # Ai's link side; B's link side is every Ai's link peer
kw_speech_pcap "$DIR" $((HOLD_MS / 1000 + 5))

echo "far end: SIPp on $FAR_PORT (RTP echo)"
kw_start "$DIR/far.log" sipp -sf "$KW_SIPP_DIR/uas_answer.xml" -i 127.0.0.1 -p "$FAR_PORT" \
    -mi 127.0.0.1 -mp "$FAR_MEDIA" -rtp_echo -nostdin -trace_err -error_file "$DIR/far-errors.log"

# start_gateway NAME: A1-A3 or B. Its pid goes in GATEWAY_PID[NAME].
declare -A GATEWAY_PID
start_gateway() {
    local name=$1 n=${1#?} log ready
    log=$DIR/gateway-$name.log
    ready=$DIR/gateway-$name.ready
    rm -f "$ready"
    if ((STAND_IN)); then
        [[ $name == B* ]] && return 0
        kw_start "$log" sipp -sf "$KW_SIPP_DIR/uas_answer.xml" -i 127.0.0.1 \
            -p "${LOCAL_PORTS[n - 1]}" -mi 127.0.0.1 -mp "${LINK_PORTS[n - 1]}" -rtp_echo -nostdin
        GATEWAY_PID[$name]=$KW_LAST_PID
        return 0
    fi
    if [[ $name == B ]]; then
        kw_start "$log" "$GATEWAY" --local-listen "127.0.0.1:$B_LOCAL" \
            --link-listen "127.0.0.1:$B_LINK" --local-peer "127.0.0.1:$FAR_PORT" \
            --mode "$MODE" --media-timeout "$MEDIA_TIMEOUT" --ready-file "$ready"
    else
        kw_start "$log" "$GATEWAY" --local-listen "127.0.0.1:${LOCAL_PORTS[n - 1]}" \
            --link-listen "127.0.0.1:${LINK_PORTS[n - 1]}" --link-peer "127.0.0.1:$B_LINK" \
            --mode "$MODE" --ready-file "$ready"
    fi
    GATEWAY_PID[$name]=$KW_LAST_PID
    kw_wait_until 60 "gateway $name ready" test -s "$ready"
}
for name in B A1 A2 A3; do start_gateway "$name"; done
if ((STAND_IN)); then KIND="SIPp stand-ins"; else KIND="all to B ($B_LINK) in $MODE"; fi
echo "gateways: A1-A3 local sides on ${LOCAL_PORTS[*]} ($KIND)"

for n in 1 2 3; do echo "1 sip:127.0.0.1:${LOCAL_PORTS[n - 1]} 0 0"; done >"$DIR/dispatcher.list"
CTL=$DIR/kamailio_ctl
# The modules' directory by where the packages put dispatcher.so (it names the architecture).
MODULES=$(dirname "$(find /usr/lib /usr/lib64 /usr/local/lib -path '*kamailio/modules/dispatcher.so' 2>/dev/null | head -n 1)")
kw_start "$DIR/kamailio.log" kamailio -f "$ROOT/deploy/kamailio/kamailio.cfg" -DD -E \
    -Y "$DIR" -P "$DIR/kamailio.pid" -w "$DIR" -m 64 -M 8 \
    -A "KW_LISTEN=udp:127.0.0.1:$KAM_PORT" -A "KW_DISPATCHER_LIST=\"$DIR/dispatcher.list\"" \
    -A "KW_CTL=\"unix:$CTL\"" -A "KW_MODULES=\"$MODULES/\""

# gateway_flags PORT: the dispatcher's flags for that gateway (AP active, IP inactive, ...).
gateway_flags() {
    kamcmd -s "unix:$CTL" dispatcher.list 2>/dev/null |
        awk -v uri="sip:127.0.0.1:$1" '$1 == "URI:" { hit = ($2 == uri) } hit && $1 == "FLAGS:" { print $2; exit }'
}
is_active() { [[ $(gateway_flags "$1") == A* ]]; }
is_inactive() { [[ $(gateway_flags "$1") == [IT]* ]]; }
for port in "${LOCAL_PORTS[@]}"; do
    kw_wait_until 60 "Kamailio to see gateway $port active" is_active "$port"
done
echo "Kamailio on $KAM_PORT: all three gateways active"

kw_start "$DIR/caller.log" sipp -sf "$KW_SIPP_DIR/uac_pcmu.xml" -s kw "127.0.0.1:$KAM_PORT" \
    -i 127.0.0.1 -p "$UAC_PORT" -mi 127.0.0.1 -mp "$UAC_MEDIA" -r "$RATE" -d "$HOLD_MS" \
    -l "$CONCURRENT" -nostdin -trace_logs -log_file "$DIR/calls.log" -trace_stat -stf "$DIR/caller-stats.csv"
CALLER_PID=$KW_LAST_PID

KLOG=$DIR/kamailio.log
# a2_calls_up: lists the calls answered by A2 whose BYE has not been seen; fails if none.
a2_calls_up() {
    local ci found=1
    for ci in $(awk -v by="127.0.0.1:$A2" 'NF >= 4 && $(NF-3) == "answered" && $NF == by { print $(NF-2) }' "$KLOG"); do
        grep -q "bye $ci from" "$KLOG" || { echo "$ci"; found=0; }
    done
    return $found
}
a2_holds_enough() { (($(a2_calls_up | wc -l) >= HELD)); }
kw_wait_until 120 "$HELD calls held by A2" a2_holds_enough
KILL_LINE=$(wc -l <"$KLOG")
a2_calls_up >"$DIR/held-at-kill.txt" || true
kill "-$SIGNAL" "${GATEWAY_PID[A2]}"
wait "${GATEWAY_PID[A2]}" 2>/dev/null || true
echo "A2 ($A2) killed with SIG$SIGNAL while it held calls"

kw_wait_until 60 "Kamailio to mark A2 inactive" is_inactive "$A2"
answers_since() { tail -n +"$(($1 + 1))" "$KLOG" | grep -c " answered .* by 127.0.0.1:$2\$" || true; }
others_answered() { (($(answers_since "$KILL_LINE" "$A1") + $(answers_since "$KILL_LINE" "$A3") >= CALLS_AFTER)); }
kw_wait_until 120 "$CALLS_AFTER calls answered by A1 and A3 after the loss" others_answered
echo "A2 marked inactive; $CALLS_AFTER calls since taken by A1 and A3"

# A2 comes back only once the calls it held have ended at the caller, so that their BYEs meet
# no gateway (as after a machine's loss) rather than the new process.
held_calls_ended() {
    local ci
    while read -r ci; do grep -q " $ci\$" "$DIR/calls.log" || return 1; done <"$DIR/held-at-kill.txt"
}
kw_wait_until $((HOLD_MS / 1000 + 60)) "the calls A2 held to end" held_calls_ended
RESTART_LINE=$(wc -l <"$KLOG")
start_gateway A2
kw_wait_until 60 "Kamailio to mark A2 active again" is_active "$A2"
a2_answered_again() { (($(answers_since "$RESTART_LINE" "$A2") >= 1)); }
kw_wait_until 120 "a call answered by the restarted A2" a2_answered_again
echo "A2 restarted, marked active and answering calls"

kill -USR1 "$CALLER_PID"
caller_done() { ! kill -0 "$CALLER_PID" 2>/dev/null; }
kw_wait_until $((HOLD_MS / 1000 + 90)) "the caller to end its calls" caller_done
wait "$CALLER_PID" || true
# B ends its legs of the lost calls by itself: at once after SIGTERM (A2's BYEs), after its media
# timeout after SIGKILL.
BLOG=$DIR/gateway-B.log
b_count() { grep -c "$1" "$BLOG" 2>/dev/null || true; }
b_all_ended() { (($(b_count ' incoming on link') == $(b_count '^[^ ]* kwgate: call [0-9]* ended$'))); }
((STAND_IN)) || kw_wait_until $((MEDIA_TIMEOUT + 60)) "B to end every call it took" b_all_ended || true

# The verdicts. Kamailio's log gives each call's last gateway, who answered, and whether its
# BYE passed before the kill; the caller's log each call's outcome.
python3 - "$KLOG" "$DIR/calls.log" "$KILL_LINE" "$RESTART_LINE" "127.0.0.1:$A2" \
    "$( ((STAND_IN)) || echo "$BLOG")" "$SIGNAL" <<'PY' | tee "$DIR/verdict.txt"
import re, sys
klog, calls_log, kill_line, restart_line, lost, blog, signal = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5], sys.argv[6], sys.argv[7]
answered, bye_before_kill, dispatched = {}, set(), []
for number, line in enumerate(open(klog, errors="replace"), 1):
    words = line.split()
    if len(words) >= 4 and words[-4] == "answered":
        answered.setdefault(words[-3], (words[-1], number))
    elif len(words) >= 4 and words[-4] == "call" and words[-1].startswith("sip:"):
        dispatched.append(words[-3])
    elif len(words) >= 4 and words[-4] == "bye" and number <= kill_line:
        bye_before_kill.add(words[-3])
# The most calls up at once, from the answers and BYEs in the order Kamailio saw them.
up, most, is_up = 0, 0, set()
for line in open(klog, errors="replace"):
    words = line.split()
    if len(words) >= 4 and words[-4] == "answered" and words[-3] not in is_up:
        is_up.add(words[-3]); up += 1; most = max(most, up)
    elif len(words) >= 4 and words[-4] == "bye" and words[-3] in is_up:
        is_up.discard(words[-3]); up -= 1
print(f"at most {most} calls up at once")
outcome = {}
for line in open(calls_log, errors="replace"):
    words = line.split()
    if len(words) >= 2:
        outcome[words[1]] = words[0]
calls = sorted(set(dispatched))
unended = [ci for ci in calls if ci not in outcome]
held_at_kill = [ci for ci, (by, at) in answered.items()
                if by == lost and at <= kill_line and ci not in bye_before_kill]
ended_by_loss = [ci for ci in held_at_kill if outcome.get(ci, "ok") != "ok"]
others = [ci for ci in calls if ci not in held_at_kill]
others_lost = [ci for ci in others if outcome.get(ci) != "ok"]
after_restart = [ci for ci, (by, at) in answered.items() if by == lost and at > restart_line]
checks = [
    ("every call ended", not unended, f"{len(calls)} calls, {len(unended)} without an end"),
    ("the lost gateway held calls", bool(held_at_kill), f"{len(held_at_kill)} held at the kill"),
    ("its calls ended, not ok", len(ended_by_loss) == len(held_at_kill),
     f"{len(ended_by_loss)} of {len(held_at_kill)} ended by the loss"),
    ("no other call lost", not others_lost, f"{len(others) - len(others_lost)} of {len(others)} ok"),
    ("the restarted gateway took calls", bool(after_restart), f"{len(after_restart)} answered"),
    ("and they ended ok", all(outcome.get(ci) == "ok" for ci in after_restart), ""),
]
if blog:
    lines = open(blog, errors="replace").read().splitlines()
    taken = sum(1 for line in lines if re.search(r" call \d+ incoming on link ", line))
    ended = sum(1 for line in lines if re.search(r" call \d+ ended$", line))
    timed_out = sum(1 for line in lines if "received neither RTP nor RTCP" in line)
    checks.append(("B ended every call it took", taken == ended, f"{ended} of {taken}"))
    if signal == "KILL":
        # A2's calls, and any it was setting up through B when it died.
        checks.append(("B ended the lost calls by the media timeout", timed_out >= len(held_at_kill),
                       f"{timed_out} ended so, {len(held_at_kill)} held at the kill"))
    else:
        checks.append(("B ended no call by the media timeout", timed_out == 0, f"{timed_out}"))
for name, passed, detail in checks:
    print(f"{'PASS' if passed else 'FAIL'}  {name}  ({detail})")
for ci in others_lost[:10]:
    print(f"      lost: {ci} -> {outcome.get(ci, 'no end')}")
sys.exit(0 if all(passed for _, passed, _ in checks) else 1)
PY
