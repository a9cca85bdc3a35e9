#!/usr/bin/env bash
# How many calls kwgate carries, measured with SIPp on 127.0.0.1 (a benchmark, not a test).
#
# Each step puts N gateway pairs to work, each with C calls up at once: a SIPp caller per pair
# places its calls in PCMU (speech from a pcap) at gateway A, which carries them over the KW link in the mode measured to
# gateway B, which hands them in PCMU to one recording far end shared by all pairs. The far
# end echoes the audio (so both directions of every link carry speech) and accounts for every
# frame it receives: RTP sequence gaps (lost) and frames later than --late-ms behind the call's
# earliest (late). With every call up, the gateways' CPU time is read from /proc/PID/stat over
# --window seconds. Two calls of each step are recorded and compared with the speech sent, at
# the whole-frame shift that lines them up. The baseline, "G.711 direct", is SIPp calling the
# far end with no gateway: the harness's own ceiling. The call set-up rate is measured apart,
# one pair, calls of no length placed one after another.
#
# Usage: scripts/gateway-capacity.sh [--gateway PATH] [--modes "KWAV6 KWEV6 ..."]
#          [--pairs "1 2 4 8"] [--calls-per-pair "1 8 16 32"] [--window S] [--late-ms MS]
#          [--out FILE] [--dir DIR] [--tables-from DIR]
#   --pairs LIST           numbers of gateway pairs, one step each (default 1)
#   --calls-per-pair LIST  calls each pair carries at once, one step each with every number of
#                          pairs (default "1 8 16 32"; a gateway carries PJSUA_MAX_CALLS / 2)
#   --out FILE          the Markdown tables (default: stdout only)
#   --dir DIR           keep every log and the results (results.jsonl, setup.jsonl) in DIR
#   --tables-from DIR   write the tables again from the results a run kept in DIR
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=deploy/sipp/load-lib.sh
source "$ROOT/deploy/sipp/load-lib.sh"

GATEWAY=$ROOT/build/bin/kwgate
MODES="KWAV6 KWEV6 KWA16V6"
PAIRS="1"
PER_PAIR_STEPS="1 8 16 32"
WINDOW=10
LATE_MS=60
OUT=""
DIR=""
TABLES_FROM=""
while (($#)); do
    case $1 in
    --gateway) GATEWAY=$2; shift ;;
    --modes) MODES=$2; shift ;;
    --pairs) PAIRS=$2; shift ;;
    --calls-per-pair) PER_PAIR_STEPS=$2; shift ;;
    --window) WINDOW=$2; shift ;;
    --late-ms) LATE_MS=$2; shift ;;
    --out) OUT=$2; shift ;;
    --dir) DIR=$2; shift ;;
    --tables-from) TABLES_FROM=$2; shift ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
    shift
done
[[ -z $OUT ]] || OUT=$(realpath -m "$OUT")

# write_tables: the Markdown tables from results.jsonl and setup.jsonl in the current directory.
write_tables() {
    python3 - "$LATE_MS" "$WINDOW" <<'PY' | tee "${OUT:-/dev/null}"
import json, sys
late_ms, window = sys.argv[1:]
rows = [json.loads(line) for line in open("results.jsonl")]
setup = [json.loads(line) for line in open("setup.jsonl")]
def name(mode):
    return "G.711 direct, no gateway" if mode == "G711" else f"PCMU, {mode} link, PCMU"
def sample(row):
    if row["mode"] == "G711":
        return "identical frames " + ", ".join(f'{m["identical_frames"]}/{m["frames_compared"]}' for m in row["matches"])
    return "loudness r " + ", ".join(str(m["loudness_correlation"]) for m in row["matches"])
print(f"| Link | Pairs | Calls per pair | Calls up | Ended ok | Frames at far end | Lost | Late (>{late_ms} ms) "
      "| Worst lateness (ms) | CPU per call, both gateways (% of a core) | Calls per core at that cost "
      "| Sample calls against the speech sent | Load average |")
print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|---:|")
for r in rows:
    cpu = r["cpu_per_call"]
    print(f'| {name(r["mode"])} | {r["pairs"]} | {r.get("per_pair", 2)} | {r["up"]}/{r["calls"]} | {r["ok"]} | {r["frames"]} '
          f'| {r["lost"]} | {r["late"]} | {r["worst_ms"]} | {"-" if cpu is None else f"{cpu:.2f}"} '
          f'| {"-" if not cpu else round(100 / cpu)} | {sample(r)} | {r.get("load", "-")} |')
print()
print("| Link | Calls set up per second, one at a time |")
print("|---|---:|")
for r in setup:
    print(f'| {name(r["mode"])} | {r["rate"]} ({r["ok"]} of 40 ended ok) |')
print()
print(f"CPU read over {window} s with every call up.")
PY
}
if [[ -n $TABLES_FROM ]]; then
    cd "$TABLES_FROM"
    write_tables
    exit 0
fi
[[ -x $GATEWAY ]] || { echo "no gateway program at $GATEWAY" >&2; exit 2; }
KEEP=1
if [[ -z $DIR ]]; then DIR=$(mktemp -d /tmp/kw-capacity.XXXXXX); KEEP=0; fi
mkdir -p "$DIR"
DIR=$(cd "$DIR" && pwd)
cd "$DIR"
finish() {
    kw_stop_all
    ((KEEP)) || rm -rf "$DIR"
}
trap finish EXIT
HOLD=$((WINDOW + 8)) # every call is up through the window, whatever order they were answered in
kw_speech_pcap "$DIR" $((HOLD + 5))
TICKS=$(getconf CLK_TCK)

# cpu_ticks PID...: user + system clock ticks of the processes, summed.
cpu_ticks() {
    local pid total=0
    for pid in "$@"; do
        read -r -a stat <"/proc/$pid/stat"
        total=$((total + stat[13] + stat[14]))
    done
    echo "$total"
}
count_lines() { grep -c "^$1 " "$2" 2>/dev/null || true; }

# run_step MODE PAIRS PER_PAIR: one measurement; appends a JSON line to results.jsonl.
run_step() {
    local mode=$1 pairs=$2 PER_PAIR=$3 step=$DIR/$1-$2x$3 i
    local calls=$((pairs * PER_PAIR))
    mkdir -p "$step"
    read -r -a ports <<<"$(kw_free_ports $((2 + 6 * pairs)))"
    local far_sip=${ports[0]} far_rtp=${ports[1]}
    kw_start "$step/far.log" python3 "$KW_SIPP_DIR/recording_uas.py" --sip-port "$far_sip" \
        --rtp-port "$far_rtp" --report "$step/far.jsonl" --audio-dir "$step/audio" --record 2 \
        --late-ms "$LATE_MS" --events "$step/events.txt" --ready-file "$step/far.ready"
    local far_pid=$KW_LAST_PID gateways=() callers=() targets=()
    kw_wait_until 30 "far end" test -s "$step/far.ready"
    for ((i = 0; i < pairs; i++)); do
        local base=$((2 + 6 * i))
        local a_local=${ports[base]} a_link=${ports[base + 1]} b_local=${ports[base + 2]} b_link=${ports[base + 3]}
        if [[ $mode == G711 ]]; then
            targets+=("$far_sip")
            continue
        fi
        kw_start "$step/B$i.log" "$GATEWAY" --local-listen "127.0.0.1:$b_local" \
            --link-listen "127.0.0.1:$b_link" --local-peer "127.0.0.1:$far_sip" --mode "$mode" \
            --max-calls "$PER_PAIR" --ready-file "$step/B$i.ready"
        gateways+=("$KW_LAST_PID")
        kw_start "$step/A$i.log" "$GATEWAY" --local-listen "127.0.0.1:$a_local" \
            --link-listen "127.0.0.1:$a_link" --link-peer "127.0.0.1:$b_link" --mode "$mode" \
            --max-calls "$PER_PAIR" --ready-file "$step/A$i.ready"
        gateways+=("$KW_LAST_PID")
        targets+=("$a_local")
        kw_wait_until 60 "gateway pair $i" test -s "$step/A$i.ready" -a -s "$step/B$i.ready"
    done
    for ((i = 0; i < pairs; i++)); do
        local base=$((2 + 6 * i))
        kw_start "$step/caller$i.log" sipp -sf "$KW_SIPP_DIR/uac_pcmu.xml" -s kw \
            "127.0.0.1:${targets[i]}" -i 127.0.0.1 -p "${ports[base + 4]}" -mi 127.0.0.1 \
            -mp "${ports[base + 5]}" -m "$PER_PAIR" -l "$PER_PAIR" -r 20 -d $((HOLD * 1000)) \
            -nostdin -trace_logs -log_file "$step/calls$i.log" -timeout $((HOLD + 60))
        callers+=("$KW_LAST_PID")
    done
    all_up() { (($(count_lines answered "$step/events.txt") >= calls)); }
    kw_wait_until 60 "$calls calls answered" all_up || true
    local up ticks0 ticks1 start end
    up=$(count_lines answered "$step/events.txt")
    start=$(date +%s.%N)
    ticks0=$(cpu_ticks "${gateways[@]}")
    sleep "$WINDOW" # the measuring window
    ticks1=$(cpu_ticks "${gateways[@]}")
    end=$(date +%s.%N)
    local pid
    for pid in "${callers[@]}"; do
        caller_done() { ! kill -0 "$pid" 2>/dev/null; }
        kw_wait_until $((HOLD + 90)) "caller $pid" caller_done || kill "$pid"
    done
    far_done() { (($(count_lines bye "$step/events.txt") >= up)); }
    kw_wait_until 60 "the far end's BYEs" far_done || true
    kill -TERM "$far_pid"
    kw_wait_until 30 "the far end's report" test -s "$step/far.jsonl" || true
    kw_stop_all
    local matches=""
    for audio in "$step"/audio/call*.ulaw; do
        [[ -s $audio ]] && matches+="$(python3 "$KW_SIPP_DIR/speech_match.py" speech.pcap "$audio");"
    done
    python3 - "$mode" "$pairs" "$calls" "$up" "$((ticks1 - ticks0))" "$TICKS" "$start" "$end" \
        "$step" "$matches" "$PER_PAIR" >>results.jsonl <<'PY'
import glob, json, os, sys
mode, pairs, calls, up, ticks, hz, start, end, step, matches, per_pair = sys.argv[1:]
far = [json.loads(line) for line in open(f"{step}/far.jsonl")] if glob.glob(f"{step}/far.jsonl") else []
outcomes = [line.split()[0] for path in glob.glob(f"{step}/calls*.log") for line in open(path) if line.strip()]
seconds = float(end) - float(start)
cpu = int(ticks) / int(hz) / seconds * 100 / max(int(up), 1)
print(json.dumps({
    "mode": mode, "pairs": int(pairs), "per_pair": int(per_pair), "calls": int(calls), "up": int(up),
    "ok": outcomes.count("ok"), "frames": sum(c["packets"] for c in far),
    "lost": sum(c["lost"] for c in far), "late": sum(c["late"] for c in far),
    "worst_ms": max([c["worst_lateness_ms"] for c in far] or [0]),
    # CPU per call only when every call was up through the window.
    "cpu_per_call": None if mode == "G711" or int(up) < int(calls) else round(cpu, 2),
    "load": round(os.getloadavg()[0], 1),
    "matches": [json.loads(m) for m in matches.split(";") if m]}))
PY
    tail -n 1 results.jsonl >&2
}

# setup_rate MODE: calls of no length through one pair, one after another.
setup_rate() {
    local mode=$1 step=$DIR/$1-setup
    mkdir -p "$step"
    read -r far_sip far_rtp a_local a_link b_local b_link uac uac_rtp <<<"$(kw_free_ports 8)"
    kw_start "$step/far.log" python3 "$KW_SIPP_DIR/recording_uas.py" --sip-port "$far_sip" \
        --rtp-port "$far_rtp" --report "$step/far.jsonl" --record 0 --ready-file "$step/far.ready"
    kw_wait_until 30 "far end" test -s "$step/far.ready"
    local target=$far_sip
    if [[ $mode != G711 ]]; then
        kw_start "$step/B.log" "$GATEWAY" --local-listen "127.0.0.1:$b_local" --link-listen "127.0.0.1:$b_link" \
            --local-peer "127.0.0.1:$far_sip" --mode "$mode" --ready-file "$step/B.ready"
        kw_start "$step/A.log" "$GATEWAY" --local-listen "127.0.0.1:$a_local" --link-listen "127.0.0.1:$a_link" \
            --link-peer "127.0.0.1:$b_link" --mode "$mode" --ready-file "$step/A.ready"
        kw_wait_until 60 "gateway pair" test -s "$step/A.ready" -a -s "$step/B.ready"
        target=$a_local
    fi
    local start end
    start=$(date +%s.%N)
    sipp -sf "$KW_SIPP_DIR/uac_pcmu.xml" -s kw "127.0.0.1:$target" -i 127.0.0.1 -p "$uac" -mi 127.0.0.1 \
        -mp "$uac_rtp" -m 40 -l 1 -r 1000 -d 0 -nostdin -trace_logs -log_file "$step/calls.log" \
        -timeout 120 >"$step/caller.log" 2>&1 || true
    end=$(date +%s.%N)
    kw_stop_all
    python3 - "$mode" "$start" "$end" "$step/calls.log" >>setup.jsonl <<'PY'
import json, sys
mode, start, end, log = sys.argv[1:]
ok = sum(1 for line in open(log) if line.startswith("ok "))
print(json.dumps({"mode": mode, "ok": ok, "rate": round(ok / (float(end) - float(start)), 1)}))
PY
    tail -n 1 setup.jsonl >&2
}

: >results.jsonl
: >setup.jsonl
for mode in G711 $MODES; do
    for pairs in $PAIRS; do
        for per_pair in $PER_PAIR_STEPS; do run_step "$mode" "$pairs" "$per_pair"; done
    done
    setup_rate "$mode"
done

write_tables
