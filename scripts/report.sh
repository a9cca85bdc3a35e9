#!/usr/bin/env bash
# The quality report: runs every codec on every default input in out/, and beside them the other
# codecs a user weighs against these (Opus, Codec 2, LC3, with Debian's tools); measures each
# one's speed (seconds of audio per CPU second of its encode and decode commands), the audio band
# it keeps, log-spectral distance and segmental SNR against the input (kw_quality), beside each
# codec's own algorithmic delay; draws spectrograms
# (sox), cuts short excerpts to listen to, and writes out/report/index.html with one table per
# input and an overview chart of quality against bit rate.
# KW_CODECS="kwa16v6 kwev6" scripts/report.sh reports on a subset of this family,
# KW_OTHER_CODECS="opus-12k lc3-16k" on a subset of the others (empty: none).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
out=out
report=$out/report

# Configure like the main job when there is no build yet, then build only the two programs.
[ -f build/CMakeCache.txt ] ||
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKW_BUILD_TESTS=OFF >/dev/null
cmake --build build --target kw_test_app kw_quality -j"$(nproc)" >/dev/null
[ -f $out/speech-8000.wav ] || scripts/make-input.sh $out
if [ ! -f $out/hrir.wav ]; then scripts/make-hrir.sh $out >/dev/null || true; fi

. scripts/codecs.sh
. scripts/comparison-codecs.sh
codecs=(${KW_CODECS:-$default_codecs})
others=(${KW_OTHER_CODECS-$comparison_codecs})
inputs=(speech music)
for codec in "${codecs[@]}" "${others[@]}"; do
  # Codec names become file names and page text: letters, digits and inner hyphens only.
  [[ "$codec" =~ ^[a-z0-9]+(-[a-z0-9]+)*$ ]] || { echo "report: bad codec name '$codec'" >&2; exit 2; }
done
for codec in "${others[@]}"; do
  [ -n "$(comparison_tools "$codec")" ] || { echo "report: no such codec '$codec'" >&2; exit 2; }
done

# A comparison codec whose tools are missing is left out; the page says which and why.
missing_notes=()
available=()
for codec in "${others[@]}"; do
  tool=$(comparison_missing_tool "$codec")
  if [ -z "$tool" ]; then available+=("$codec"); continue; fi
  note="$(group_of "$codec") rows left out: $tool is not installed (Debian package $(comparison_package "$codec"); scripts/install-deps.sh --report installs it)."
  [[ " ${missing_notes[*]} " == *" $note "* ]] || missing_notes+=("$note")
done
others=("${available[@]}")
for note in "${missing_notes[@]}"; do echo "report: $note" >&2; done

# The bit rate shown is the nominal one (scripts/codecs.sh): the driver does not show how many
# frames were sent, so silent KWA frames left out are not subtracted, and KWE's figure is its
# ceiling, every frame sent at full size. Opus's is the target of its variable rate.
bit_rate_label() {
  case "$1" in
    kwev6) echo "&le; $(bit_rate_of "$1")<br><small>nominal max</small>" ;;
    opus-*) echo "$(bit_rate_of "$1")<br><small>VBR target</small>" ;;
    *) bit_rate_of "$1" ;;
  esac
}
is_family() { case "$(group_of "$1")" in KWA | KWE) return 0 ;; *) return 1 ;; esac; }
is_comparison() { [ -n "$(comparison_tools "$1")" ]; }
# This family's delay is known: the library's for the mode, plus the 5 ms of history that pjmedia's
# packet-loss concealment keeps in `test`'s KWA runs (KWE conceals by itself); kw_quality then
# searches only near it. The other codecs' delays are found over the whole range.
known_delay_of() {
  is_family "$1" || return 0
  local framework_ms=5
  [ "$(group_of "$1")" = KWE ] && framework_ms=0
  echo "--mode $1 --framework-delay-ms $framework_ms"
}

# Bash's `times` in a subshell reports the CPU time of that subshell's children: the coding
# commands. Prints the CPU seconds (user + system) and returns the run's exit status.
cpu_seconds_of_run() {
  local log=$1 status=0
  shift
  # `times` must not run in a pipeline: a forked copy of the shell has no children of its own.
  ( "$@" >"$log" 2>&1 || exit; times >"$log.cpu" ) || status=$?
  [ -f "$log.cpu" ] || return $status
  awk 'NR == 2 { n = split($1 " " $2, t, /[ms]+/); s = 0
         for (i = 1; i + 1 <= n; i += 2) s += t[i] * 60 + t[i + 1]
         printf "%.3f\n", s }' "$log.cpu"
  return $status
}
# Each codec's own algorithmic delay in ms (frame length plus look-ahead), the same measure for
# every row, and where the figure comes from. The delay the report measures between input and
# output is not it: opusdec and dlc3 trim their look-ahead, and `test` adds pjmedia's 5 ms of
# concealment history. This family's look-ahead is the library's (kw_mode_delay, which
# kw_quality prints with the framework's share added: the quality file's expected delay).
algorithmic_delay_of() { # codec quality-file
  local codec=$1 quality=$2 rate frame_ms framework_ms=5
  case "$codec" in
    pcmu | pcma) printf '0.125\tG.711 codes sample by sample: one sample at 8 kHz\n' ;;
    opus-*) printf '26.5\t20 ms frames (opusenc'"'"'s default) + 6.5 ms look-ahead (the 312-sample pre-skip at 48 kHz the encoder writes)\n' ;;
    lc3-*) printf '12.5\t10 ms frames (elc3'"'"'s default) + 2.5 ms look-ahead (LC3'"'"'s delay for 10 ms frames)\n' ;;
    codec2-3200 | codec2-2400) printf '&ge; 20\t20 ms frames; Codec 2 publishes no look-ahead, so this is the frame alone\n' ;;
    codec2-*) printf '&ge; 40\t40 ms frames; Codec 2 publishes no look-ahead, so this is the frame alone\n' ;;
    *)
      rate=$(rate_of "$codec")
      case "$codec" in kwev6 | kwav6) frame_ms=40 ;; *) frame_ms=32 ;; esac
      [ "$(group_of "$codec")" = KWE ] && framework_ms=0
      awk -v samples="$(value_of expected_delay_samples "$quality")" -v rate="$rate" \
        -v frame="$frame_ms" -v framework="$framework_ms" 'BEGIN {
          lookahead = samples / rate * 1000 - framework
          printf "%.1f\t%d ms frames + %.1f ms look-ahead (the codec library'"'"'s kw_mode_delay)\n", frame + lookahead, frame, lookahead }'
      ;;
  esac
}
duration_of() { sed -n 's/^Duration: \([0-9]*\)s\.\([0-9]*\)$/\1.\2/p' "$1"; }
value_of() { sed -n "s/^$1=//p" "$2"; }

spectrogram() { # file.wav image.png title
  sox "$1" -n spectrogram -x 480 -y 160 -t "$3" -c "" -o "$2"
}

# What the page plays: a few seconds of each file rather than whole files, so that the report
# stays small (about 13 MB of excerpts) and every row can be heard against its input at once.
# Separate WAV files beside the page, not embedded: the browser fetches one only when asked,
# and each can be saved or opened in another tool.
excerpt_seconds=4
excerpt_start_of() { if [ "$1" = speech ]; then echo 0.5; else echo 0; fi; } # past the pause
# excerpt file.wav excerpt.wav start-seconds; a decoded excerpt starts later by the codec's
# delay, so that it plays in step with the input's.
excerpt() { sox "$1" "$2" trim "$3" "$excerpt_seconds"; }
excerpt_start_after_delay() { # start-seconds delay-ms
  awk -v start="$1" -v delay="$2" 'BEGIN { s = start + delay / 1000; printf "%.4f", (s > 0 ? s : 0) }'
}

# Runs one row: the test program for a codec of this family or G.711, the comparison codec's
# own encoder and decoder otherwise. Prints the CPU seconds of the coding and the audio's
# duration, tab-separated; fails when the run did.
run_codec() { # codec input rate log
  local codec=$1 input=$2 rate=$3 log=$4 source=$2-$3.wav cpu
  if ! is_comparison "$codec"; then
    # The 3D modes read hrir.wav from the current directory.
    cpu=$(cd $out && cpu_seconds_of_run "../$log" "$top/build/bin/test" "$codec" "$source" \
      "$codec-$input.wav") && grep -q '^Success' "$log" || return 1
    printf '%s\t%s\n' "$cpu" "$(duration_of "$log")"
    return
  fi
  local work status=0
  work=$(mktemp -d)
  {
    comparison_prepare "$codec" "$out/$source" "$work" >"$log.prepare" 2>&1 &&
      cpu=$(cpu_seconds_of_run "$log" comparison_code "$codec" "$work" "$rate") &&
      comparison_finish "$codec" "$work" "$rate" "$out/$codec-$input.wav" >>"$log" 2>&1 &&
      printf '%s\t%.3f\n' "$cpu" "$(soxi -D "$out/$source")"
  } || status=$?
  cat "$log.prepare" >>"$log" && rm -f "$log.prepare"
  rm -rf "$work"
  return $status
}

rm -rf "$report"
mkdir -p "$report/img" "$report/logs" "$report/audio"
results=$report/results.tsv
delay_sources=$report/logs/delay-sources.tsv # codec, where its algorithmic delay comes from
: >"$delay_sources"
failures=0
# delay_ms and delay_corr: the lag at which the output lines up with the input, and how well;
# algorithmic_delay_ms: the codec's own delay (algorithmic_delay_of); bandwidth_hz: the band the
# output keeps (kw_quality).
printf 'input\tcodec\trate\tkbps\tduration\tcpu\tdelay_ms\tdelay_corr\tlsd\tsegsnr\tgroup\tbandwidth_hz\talgorithmic_delay_ms\n' >"$results"

for input in "${inputs[@]}"; do
  start=$(excerpt_start_of "$input")
  for codec in "${codecs[@]}" "${others[@]}"; do
    rate=$(rate_of "$codec")
    source=$input-$rate.wav
    decoded=$codec-$input.wav
    log=$report/logs/$codec-$input.txt
    if [ ! -f "$report/img/$input-$rate.png" ]; then
      spectrogram "$out/$source" "$report/img/$input-$rate.png" "input $source"
      excerpt "$out/$source" "$report/audio/$input-$rate.wav" "$start"
    fi
    echo "== report: $codec on $source"
    if ! timing=$(run_codec "$codec" "$input" "$rate" "$log"); then
      echo "report: $codec failed on $source:" >&2
      cat "$log" >&2
      failures=$((failures + 1))
      printf '%s\t%s\t%s\t%s\tfailed\t\t\t\t\t\t%s\t\t\n' "$input" "$codec" "$rate" \
        "$(bit_rate_of "$codec")" "$(group_of "$codec")" >>"$results"
      continue
    fi
    quality=$report/logs/$codec-$input.quality.txt
    build/bin/kw_quality $(known_delay_of "$codec") "$out/$source" "$out/$decoded" >"$quality"
    spectrogram "$out/$decoded" "$report/img/$codec-$input.png" "$codec decoded $input"
    excerpt "$out/$decoded" "$report/audio/$codec-$input.wav" \
      "$(excerpt_start_after_delay "$start" "$(value_of delay_ms "$quality")")"
    IFS=$'\t' read -r cpu duration <<<"$timing"
    IFS=$'\t' read -r algorithmic_ms algorithmic_source < <(algorithmic_delay_of "$codec" "$quality")
    printf '%s\t%s\n' "$codec" "$algorithmic_source" >>"$delay_sources"
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$input" "$codec" "$rate" \
      "$(bit_rate_of "$codec")" "$duration" "$cpu" \
      "$(value_of delay_ms "$quality")" "$(value_of delay_correlation "$quality")" \
      "$(value_of lsd_db "$quality")" "$(value_of segsnr_db "$quality")" \
      "$(group_of "$codec")" "$(value_of bandwidth_hz "$quality")" "$algorithmic_ms" >>"$results"
  done
done

# ---- The page -------------------------------------------------------------------------------

# One colour per codec of this family (filled markers), one per other codec (hollow markers on
# dashed lines through its bit rates, one line per input rate); one marker shape per input. The
# colours are picked for contrast with each other and with the other codecs' (grey, blue, black,
# violet).
family_palette=('#be0032' '#f38400' '#008856' '#875692' '#e68fac' '#f3c300' '#a1caf1' '#654522'
                '#c2b280' '#8db600' '#e25822' '#2b3d26')
family_codecs=()
for codec in "${codecs[@]}"; do if is_family "$codec"; then family_codecs+=("$codec"); fi; done
other_groups="G.711:#848482;Opus:#0067a5;Codec 2:#000000;LC3:#604e97"

# The overview chart: two panels against a logarithmic bit-rate axis, LSD (lower is better) and
# segmental SNR (higher is better), one point per codec and input.
overview_svg() {
  awk -F'\t' -v colours="${family_palette[*]}" -v codec_list="${family_codecs[*]}" \
    -v group_list="$other_groups" '
    function x_of(kbps) { return left + (log(kbps) - log(xmin)) / (log(xmax) - log(xmin)) * width }
    function y_of(v, lo, hi) { return top + (hi - v) / (hi - lo) * height }
    function clamped(v, lo, hi) { v += 0; return v < lo ? lo : v > hi ? hi : v }
    function marker(x, y, k, column,    style, tip) {
      tip = sprintf("<title>%s on %s: %s dB at %s kbit/s</title>", codec[k], input[k], value[k, column], kbps[k])
      if (family[k]) style = sprintf("fill=\"%s\" stroke=\"#222\" stroke-width=\"1\"", colour[codec[k]])
      else style = sprintf("fill=\"#fff\" stroke=\"%s\" stroke-width=\"2\"", group_colour[group[k]])
      if (input[k] == "speech")
        printf "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"5\" %s>%s</circle>\n", x, y, style, tip
      else
        printf "<rect x=\"%.1f\" y=\"%.1f\" width=\"9\" height=\"9\" %s>%s</rect>\n", x - 4.5, y - 4.5, style, tip
    }
    function point(k, column, lo, hi) {
      marker(x_of(kbps[k]), y_of(clamped(value[k, column], lo, hi), lo, hi), k, column)
    }
    # A dashed line through one other codec'"'"'s points on one input at one input rate, in
    # bit-rate order: points at different rates measure different bands and are not joined.
    function trace(column, lo, hi, g, in_name, r,    k, n, i, j, t, order, points) {
      n = 0
      for (k = 1; k <= rows; ++k)
        if (!family[k] && group[k] == g && input[k] == in_name && rate[k] == r && value[k, column] != "") order[++n] = k
      if (n < 2) return
      for (i = 2; i <= n; ++i)
        for (j = i; j > 1 && kbps[order[j]] + 0 < kbps[order[j - 1]] + 0; --j) {
          t = order[j]; order[j] = order[j - 1]; order[j - 1] = t
        }
      points = ""
      for (i = 1; i <= n; ++i)
        points = points sprintf("%.1f,%.1f ", x_of(kbps[order[i]]), y_of(clamped(value[order[i], column], lo, hi), lo, hi))
      printf "<polyline points=\"%s\" fill=\"none\" stroke=\"%s\" stroke-width=\"1\" stroke-dasharray=\"%s\"/>\n", points, group_colour[g], in_name == "speech" ? "4 3" : "1 3"
    }
    function panel(px, title, column, lo, hi, step,    i, v, x, y, k) {
      printf "<g transform=\"translate(%d,0)\">\n", px
      printf "<text x=\"%d\" y=\"16\" font-weight=\"bold\">%s</text>\n", left, title
      for (v = lo; v <= hi + 1e-9; v += step) {
        y = y_of(v, lo, hi)
        printf "<line x1=\"%d\" x2=\"%d\" y1=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\"/>", left, left + width, y, y
        printf "<text x=\"%d\" y=\"%.1f\" text-anchor=\"end\" font-size=\"11\">%g</text>\n", left - 4, y + 4, v
      }
      for (i = 1; i <= nticks; ++i) {
        x = x_of(ticks[i])
        printf "<line x1=\"%.1f\" x2=\"%.1f\" y1=\"%d\" y2=\"%d\" stroke=\"#ddd\"/>", x, x, top, top + height
        printf "<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\" font-size=\"11\">%g</text>\n", x, top + height + 14, ticks[i]
      }
      printf "<text x=\"%d\" y=\"%d\" text-anchor=\"middle\" font-size=\"12\">bit rate, kbit/s (log scale)</text>\n", left + width / 2, top + height + 32
      for (i = 1; i <= ngroups; ++i)
        for (r in rate_seen) {
          trace(column, lo, hi, group_name[i], "speech", r)
          trace(column, lo, hi, group_name[i], "music", r)
        }
      # The other codecs first, so that this family'"'"'s points are drawn on top.
      for (k = 1; k <= rows; ++k) if (!family[k] && value[k, column] != "") point(k, column, lo, hi)
      for (k = 1; k <= rows; ++k) if (family[k] && value[k, column] != "") point(k, column, lo, hi)
      printf "</g>\n"
    }
    function legend_entry(i, label, style, line_colour,    x, y) {
      x = 50 + ((i - 1) % 6) * 140; y = legend_y + 20 * int((i - 1) / 6)
      if (line_colour != "")
        printf "<line x1=\"%d\" x2=\"%d\" y1=\"%d\" y2=\"%d\" stroke=\"%s\" stroke-dasharray=\"4 3\"/>", x - 6, x + 18, y + 6, y + 6, line_colour
      printf "<rect x=\"%d\" y=\"%d\" width=\"12\" height=\"12\" %s/><text x=\"%d\" y=\"%d\" font-size=\"12\">%s</text>\n", x, y, style, x + 22, y + 11, label
    }
    BEGIN {
      n = split(colours, palette, " "); ncodecs = split(codec_list, names, " ")
      for (i = 1; i <= ncodecs; ++i) colour[names[i]] = palette[(i - 1) % n + 1]
      ngroups = split(group_list, pairs, ";")
      for (i = 1; i <= ngroups; ++i) { split(pairs[i], kv, ":"); group_name[i] = kv[1]; group_colour[kv[1]] = kv[2] }
      left = 44; top = 28; width = 380; height = 240; xmin = 0.5; xmax = 80
      nticks = split("0.5 1 2 4 8 16 32 64", ticks, " ")
    }
    # Failed runs and codecs of unknown bit rate have no place on the chart.
    NR > 1 && $5 != "failed" && $4 + 0 > 0 {
      ++rows; input[rows] = $1; codec[rows] = $2; rate[rows] = $3; kbps[rows] = $4; group[rows] = $11
      rate_seen[$3] = 1
      value[rows, "lsd"] = $9; value[rows, "snr"] = $10
      family[rows] = ($11 == "KWA" || $11 == "KWE")
      if (!family[rows]) seen_group[$11] = 1
    }
    END {
      legend_y = top + height + 48
      entries = ncodecs
      for (i = 1; i <= ngroups; ++i) if (group_name[i] in seen_group) ++entries
      legend_rows = int((entries + 5) / 6)
      printf "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"920\" height=\"%d\" font-family=\"sans-serif\" role=\"img\" aria-label=\"quality against bit rate\">\n", legend_y + 20 * legend_rows + 24
      panel(0, "Log-spectral distance, dB (lower is better)", "lsd", 0, 30, 5)
      panel(460, "Segmental SNR, dB (higher is better)", "snr", -10, 35, 5)
      for (i = 1; i <= ncodecs; ++i)
        legend_entry(i, names[i], sprintf("fill=\"%s\" stroke=\"#222\"", colour[names[i]]), "")
      e = ncodecs
      for (i = 1; i <= ngroups; ++i)
        if (group_name[i] in seen_group)
          legend_entry(++e, group_name[i], sprintf("fill=\"#fff\" stroke=\"%s\" stroke-width=\"2\"", group_colour[group_name[i]]), group_colour[group_name[i]])
      y = legend_y + 20 * legend_rows + 6
      printf "<circle cx=\"50\" cy=\"%d\" r=\"5\" fill=\"#555\"/><text x=\"60\" y=\"%d\" font-size=\"12\">speech</text>", y, y + 4
      printf "<rect x=\"125\" y=\"%d\" width=\"9\" height=\"9\" fill=\"#555\"/><text x=\"140\" y=\"%d\" font-size=\"12\">music</text>", y - 4, y + 4
      printf "<text x=\"210\" y=\"%d\" font-size=\"12\">filled: this family (KWA, KWE); hollow, on dashed lines (one per input rate): the other codecs</text>\n", y + 4
      printf "</svg>\n"
    }' "$results"
}

# A spectrogram with a player for its excerpt beneath it.
media_cell() { # image audio title
  echo "<td><img src=\"$1\" alt=\"spectrogram of $3\">"
  echo "<audio controls preload=\"metadata\" src=\"$2\" title=\"$3\"></audio></td>"
}

# The source of a codec's algorithmic delay, for the cell's tooltip.
delay_source_of() { awk -F'\t' -v codec="$1" '$1 == codec { print $2; exit }' "$delay_sources"; }
# A frequency in Hz as kHz with one decimal.
khz() { awk -v hz="$1" 'BEGIN { printf "%.1f", hz / 1000 }'; }

# One row of an input's table, from one line of results.tsv.
table_row() { # input codec rate kbps duration cpu delay corr lsd segsnr group bandwidth algorithmic
  local input=$1 codec=$2 rate=$3 duration=$5 cpu=$6 delay=$7 corr=$8 lsd=$9 segsnr=${10}
  local bandwidth=${12} algorithmic=${13}
  local class=family input_cell speed
  is_family "$codec" || class=other
  input_cell=$(media_cell "img/$input-$rate.png" "audio/$input-$rate.wav" "$input-$rate.wav")
  if [ "$duration" = failed ]; then
    echo "<tr class=\"$class failed\"><td>$codec</td><td>$rate</td><td>$(bit_rate_label "$codec")</td>"
    echo "<td colspan=\"5\">run failed: see logs/$codec-$input.txt</td>$input_cell<td></td></tr>"
    return
  fi
  speed=$(awk -v d="$duration" -v c="$cpu" \
    'BEGIN { if (c > 0) printf "%.1f", d / c; else printf "&gt; %.0f", d / 0.001 }')
  echo "<tr class=\"$class\"><td>$codec</td><td>$rate</td><td>$(bit_rate_label "$codec")</td>"
  echo "<td>$(khz "$bandwidth") of $(khz $((rate / 2)))</td><td>$speed</td>"
  echo "<td title=\"$(delay_source_of "$codec")\">$algorithmic</td>"
  echo "<td title=\"output aligned with the input at $delay ms (correlation $corr)\">$lsd</td><td>$segsnr</td>$input_cell"
  media_cell "img/$codec-$input.png" "audio/$codec-$input.wav" "$codec decoded $input"
  echo "</tr>"
}

# One table per input: this family's rows, then the other codecs'.
input_table() {
  local input=$1 section title row
  echo "<h2>${input^}</h2>"
  echo "<table><thead><tr><th>Codec</th><th>Rate, Hz</th><th>Bit rate, kbit/s</th>"
  echo "<th class=\"bandwidth\">Band kept, kHz</th><th>Speed, s audio / CPU s</th>"
  echo "<th>Algorithmic delay, ms</th><th>LSD, dB</th>"
  echo "<th>Seg. SNR, dB</th><th>Input</th><th>Decoded</th></tr></thead>"
  for section in family other; do
    title="This family: KWA and KWE"
    [ $section = family ] || title="Other codecs at similar bit rates"
    echo "<tbody><tr class=\"section\"><th colspan=\"10\">$title</th></tr>"
    # Tabs become a separator that is not white space, so that the empty fields of a failed
    # run keep their places.
    while IFS=$'\037' read -r -a row; do
      [ "${row[0]}" = "$input" ] || continue
      if is_family "${row[1]}"; then row_section=family; else row_section=other; fi
      [ "$row_section" = "$section" ] && table_row "${row[@]}"
    done < <(tail -n +2 "$results" | tr '\t' '\037')
    echo "</tbody>"
  done
  echo "</table>"
}

{
  cat <<'EOF'
<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>KWA / KWE quality report</title>
<style>
body { font-family: sans-serif; margin: 1.5em; color: #222; }
table { border-collapse: collapse; margin-bottom: 2em; }
th, td { border: 1px solid #ccc; padding: 4px 8px; text-align: right; vertical-align: middle; }
td { white-space: nowrap; }
th { background: #f0f0f0; white-space: normal; max-width: 7em; }
tr.section th { text-align: left; background: #e4e8f0; }
tr.other td { background: #fafafa; }
td:first-child { text-align: left; font-family: monospace; }
tr.family td:first-child { font-weight: bold; }
td img { display: block; width: 280px; }
td audio { display: block; width: 280px; height: 32px; margin-top: 4px; }
tr.failed td { background: #fdd; }
p.note { max-width: 60em; }
p.missing-tool { max-width: 60em; background: #fff3cd; border: 1px solid #e0c060; padding: 6px; }
</style>
</head>
<body>
<h1>KWA / KWE quality report</h1>
EOF
  echo "<p>Made $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) CPU(s) from the default inputs in out/.</p>"
  for note in "${missing_notes[@]}"; do echo "<p class=\"missing-tool\">$note</p>"; done
  cat <<EOF
<p class="note"><b>Bit rate</b>: nominal, bytes per frame &times; 8 / frame length; silent frames the
codec leaves out are not subtracted, and KWE's figure is its ceiling (it leaves out frames that
changed little). Opus's is the target of its variable rate (<code>opusenc --bitrate</code>).
<b>Speed</b>: seconds of audio coded per CPU second (user + system) of the whole encode and decode
commands, start-up included, measured the same way for every row: the <code>test</code> run for
this family and G.711; <code>opusenc</code> then <code>opusdec</code>, <code>c2enc</code> then
<code>c2dec</code>, <code>elc3</code> then <code>dlc3</code> for the others. The conversions
around them (to raw samples for Codec 2) are not counted. <b>Band kept</b>: the audio band the
output keeps, of the band the input's rate allows: the long-term spectra of input and output in
250 Hz bands, up to the first band (among those where the input has something) in which the
output is more than 20 dB from the input, after one it kept. <b>Algorithmic delay</b>: each
codec's own, frame length plus look-ahead, from its definition (hover over a figure for its
source): the library's for this family, the stream's pre-skip for Opus, LC3's for 10 ms frames;
Codec 2 publishes no look-ahead, so its figure is the frame alone. It is not the delay between the
files: opusdec and dlc3 trim their look-ahead, and <code>test</code> adds pjmedia's 5 ms of
concealment history. The figures compare the output with the input from the lag of their
cross-correlation peak (within &plusmn;250 ms; hover over the LSD for it and the peak's
correlation): a low correlation (codecs that send no phase) means the alignment is only a best
guess and the SNR says little. <b>LSD</b>: log-spectral distance, the RMS over bins of the
difference of the power spectra in dB, 32 ms periodic Hann frames with half-frame hop, powers
floored at &minus;90 dB below a full-scale sine, averaged over frames. <b>Seg. SNR</b>: segmental
SNR over 20 ms frames, each clamped to [&minus;10, 35] dB. Both skip frames where the input is
below &minus;60 dBFS and compare the output with the input from the delay on. The 3D modes pass
the audio through a head response, so their figures include that filter by design.</p>
<p class="note"><b>Other codecs</b>: G.711 from the <code>test</code> program, and Debian's Opus
(<code>opusenc</code>, <code>opusdec</code>), Codec 2 (<code>c2enc</code>, <code>c2dec</code>; 8 kHz
only) and LC3 (<code>elc3</code>, <code>dlc3</code>; 10 ms frames) on the same inputs. Each takes
the input at the rate of this family's mode nearest in bit rate, so that it is measured on the
same file and band as the mode it is weighed against; the rate column says which, and the chart
joins only the points of one input rate.
<b>Listening</b>: each player holds a ${excerpt_seconds}-second excerpt (WAV, beside the page in
audio/); a decoded excerpt starts later by the codec's measured delay, so that it plays in step
with the input's.</p>
<h2>Overview: quality against bit rate</h2>
EOF
  overview_svg
  for input in "${inputs[@]}"; do input_table "$input"; done
  echo "<p>Raw figures: <a href=\"results.tsv\">results.tsv</a>; run logs and kw_quality output in logs/.</p>"
  echo "</body>"
  echo "</html>"
} >"$report/index.html"
echo "Report: $top/$report/index.html"
# The page shows failed runs; the exit status says so too.
if ((failures > 0)); then
  echo "report: $failures run(s) failed" >&2
  exit 1
fi
