#!/usr/bin/env bash
# The quality report: runs every codec on every default input in out/, measures its speed (seconds
# of audio per CPU second of `test`), its delay, log-spectral distance and segmental SNR against
# the input (kw_quality), draws spectrograms of input and output (sox), and writes
# out/report/index.html with one table per input and an overview chart of quality against bit rate.
# KW_CODECS="kwa16v6 kwev6" scripts/report.sh reports on a subset.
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
codecs=(${KW_CODECS:-$default_codecs})
inputs=(speech music)
for codec in "${codecs[@]}"; do
  # Codec names become file names and page text: letters and digits only.
  [[ "$codec" =~ ^[a-z0-9]+$ ]] || { echo "report: bad codec name '$codec'" >&2; exit 2; }
done

# The bit rate shown is the nominal one (scripts/codecs.sh): the driver does not show how many
# frames were sent, so silent KWA frames left out are not subtracted, and KWE's figure is its
# ceiling, every frame sent at full size.
bit_rate_label() {
  if [ "$1" = kwev6 ]; then echo "&le; $(bit_rate_of "$1") (nominal max)"; else bit_rate_of "$1"; fi
}

# Bash's `times` in a subshell reports the CPU time of that subshell's children: the test run.
# Prints the CPU seconds (user + system) and returns the run's exit status.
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
duration_of() { sed -n 's/^Duration: \([0-9]*\)s\.\([0-9]*\)$/\1.\2/p' "$1"; }
value_of() { sed -n "s/^$1=//p" "$2"; }

spectrogram() { # file.wav image.png title
  sox "$1" -n spectrogram -x 480 -y 160 -t "$3" -c "" -o "$2"
}

rm -rf "$report"
mkdir -p "$report/img" "$report/logs"
results=$report/results.tsv
failures=0
printf 'input\tcodec\trate\tkbps\tduration\tcpu\tdelay_ms\tdelay_corr\tlsd\tsegsnr\n' >"$results"

for input in "${inputs[@]}"; do
  for codec in "${codecs[@]}"; do
    rate=$(rate_of "$codec")
    source=$input-$rate.wav
    decoded=$codec-$input.wav
    log=$report/logs/$codec-$input.txt
    [ -f "$report/img/$input-$rate.png" ] ||
      spectrogram "$out/$source" "$report/img/$input-$rate.png" "input $source"
    echo "== report: $codec on $source"
    # The 3D modes read hrir.wav from the current directory.
    if ! cpu=$(cd $out && cpu_seconds_of_run "../$log" "$top/build/bin/test" "$codec" "$source" \
      "$decoded") || ! grep -q '^Success' "$log"; then
      echo "report: $codec failed on $source:" >&2
      cat "$log" >&2
      failures=$((failures + 1))
      printf '%s\t%s\t%s\t%s\tfailed\t\t\t\t\t\n' "$input" "$codec" "$rate" \
        "$(bit_rate_of "$codec")" >>"$results"
      continue
    fi
    quality=$report/logs/$codec-$input.quality.txt
    build/bin/kw_quality "$out/$source" "$out/$decoded" >"$quality"
    spectrogram "$out/$decoded" "$report/img/$codec-$input.png" "$codec decoded $input"
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$input" "$codec" "$rate" \
      "$(bit_rate_of "$codec")" "$(duration_of "$log")" "$cpu" \
      "$(value_of delay_ms "$quality")" "$(value_of delay_correlation "$quality")" \
      "$(value_of lsd_db "$quality")" "$(value_of segsnr_db "$quality")" >>"$results"
  done
done

# ---- The page -------------------------------------------------------------------------------

# One colour per codec, one marker per input, for the chart and its legend.
palette=('#1f77b4' '#ff7f0e' '#2ca02c' '#d62728' '#9467bd' '#8c564b' '#e377c2' '#7f7f7f' '#bcbd22'
         '#17becf' '#393b79' '#ad494a')

# The overview chart: two panels against a logarithmic bit-rate axis, LSD (lower is better) and
# segmental SNR (higher is better), one point per codec and input.
overview_svg() {
  awk -F'\t' -v colours="${palette[*]}" -v codec_list="${codecs[*]}" '
    function x_of(kbps) { return left + (log(kbps) - log(xmin)) / (log(xmax) - log(xmin)) * width }
    function y_of(v, lo, hi) { return top + (hi - v) / (hi - lo) * height }
    function panel(px, title, column, lo, hi, step,    i, v, x, y, k, c) {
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
      for (k = 1; k <= rows; ++k) {
        if (value[k, column] == "") continue
        v = value[k, column] + 0
        if (v < lo) v = lo
        if (v > hi) v = hi
        x = x_of(kbps[k]); y = y_of(v, lo, hi); c = colour[codec[k]]
        if (input[k] == "speech")
          printf "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"5\" fill=\"%s\"><title>%s on %s: %s dB</title></circle>\n", x, y, c, codec[k], input[k], value[k, column]
        else
          printf "<rect x=\"%.1f\" y=\"%.1f\" width=\"9\" height=\"9\" fill=\"none\" stroke=\"%s\" stroke-width=\"2\"><title>%s on %s: %s dB</title></rect>\n", x - 4.5, y - 4.5, c, codec[k], input[k], value[k, column]
      }
      printf "</g>\n"
    }
    BEGIN {
      n = split(colours, palette, " "); split(codec_list, names, " ")
      for (i = 1; i in names; ++i) { colour[names[i]] = palette[(i - 1) % n + 1]; order[i] = names[i] }
      ncodecs = i - 1
      left = 44; top = 28; width = 380; height = 240; xmin = 2; xmax = 80
      nticks = split("2 3 6 12 24 32 64", ticks, " ")
    }
    # Failed runs and codecs of unknown bit rate have no place on the chart.
    NR > 1 && $5 != "failed" && $4 + 0 > 0 { ++rows; input[rows] = $1; codec[rows] = $2; kbps[rows] = $4
                              value[rows, "lsd"] = $9; value[rows, "snr"] = $10 }
    END {
      legend_y = top + height + 48
      printf "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"920\" height=\"%d\" font-family=\"sans-serif\" role=\"img\" aria-label=\"quality against bit rate\">\n", legend_y + 20 * int((ncodecs + 5) / 6) + 24
      panel(0, "Log-spectral distance, dB (lower is better)", "lsd", 0, 30, 5)
      panel(460, "Segmental SNR, dB (higher is better)", "snr", -10, 35, 5)
      for (i = 1; i <= ncodecs; ++i) {
        x = 44 + ((i - 1) % 6) * 140; y = legend_y + 20 * int((i - 1) / 6)
        printf "<rect x=\"%d\" y=\"%d\" width=\"12\" height=\"12\" fill=\"%s\"/><text x=\"%d\" y=\"%d\" font-size=\"12\">%s</text>\n", x, y, colour[order[i]], x + 16, y + 11, order[i]
      }
      y = legend_y + 20 * int((ncodecs + 5) / 6) + 6
      printf "<circle cx=\"50\" cy=\"%d\" r=\"5\" fill=\"#555\"/><text x=\"60\" y=\"%d\" font-size=\"12\">speech</text>", y, y + 4
      printf "<rect x=\"125\" y=\"%d\" width=\"9\" height=\"9\" fill=\"none\" stroke=\"#555\" stroke-width=\"2\"/><text x=\"140\" y=\"%d\" font-size=\"12\">music</text>\n", y - 4, y + 4
      printf "</svg>\n"
    }' "$results"
}

# One table per input: a row per codec with its figures and the two spectrograms.
input_table() {
  local input=$1
  echo "<h2>${input^}</h2>"
  echo "<table><thead><tr><th>Codec</th><th>Rate, Hz</th><th>Bit rate, kbit/s</th>"
  echo "<th>Speed, s audio / CPU s</th><th>Delay, ms (correlation)</th><th>LSD, dB</th>"
  echo "<th>Seg. SNR, dB</th><th>Input</th><th>Decoded</th></tr></thead><tbody>"
  while IFS=$'\t' read -r row_input codec rate kbps duration cpu delay corr lsd segsnr; do
    [ "$row_input" = "$input" ] || continue
    local input_img="img/$input-$rate.png"
    if [ "$duration" = failed ]; then
      echo "<tr class=\"failed\"><td>$codec</td><td>$rate</td><td>$(bit_rate_label "$codec")</td>"
      echo "<td colspan=\"4\">run failed: see logs/$codec-$input.txt</td>"
      echo "<td><img src=\"$input_img\" alt=\"spectrogram of $input-$rate.wav\"></td><td></td></tr>"
      continue
    fi
    local speed
    speed=$(awk -v d="$duration" -v c="$cpu" \
      'BEGIN { if (c > 0) printf "%.1f", d / c; else printf "&gt; %.0f", d / 0.001 }')
    echo "<tr><td>$codec</td><td>$rate</td><td>$(bit_rate_label "$codec")</td><td>$speed</td>"
    echo "<td>$delay ($corr)</td><td>$lsd</td><td>$segsnr</td>"
    echo "<td><img src=\"$input_img\" alt=\"spectrogram of $input-$rate.wav\"></td>"
    echo "<td><img src=\"img/$codec-$input.png\" alt=\"spectrogram of $codec decoded $input\"></td></tr>"
  done < <(tail -n +2 "$results")
  echo "</tbody></table>"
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
th { background: #f0f0f0; }
td:first-child { text-align: left; font-family: monospace; }
td img { display: block; width: 360px; }
tr.failed td { background: #fdd; }
p.note { max-width: 60em; }
</style>
</head>
<body>
<h1>KWA / KWE quality report</h1>
EOF
  echo "<p>Made $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) CPU(s) from the default inputs in out/.</p>"
  cat <<'EOF'
<p class="note"><b>Bit rate</b>: nominal, bytes per frame &times; 8 / frame length; silent frames the
codec leaves out are not subtracted, and KWE's figure is its ceiling (it leaves out frames that
changed little). <b>Speed</b>: seconds of audio coded per CPU second of the whole <code>test</code>
run (user + system, start-up included). <b>Delay</b>: the lag of the cross-correlation peak between
input and output within &plusmn;250 ms, with the peak's normalised correlation; a low correlation
(modes that send no phase) means the alignment is only a best guess and the SNR says little.
<b>LSD</b>: log-spectral distance, the RMS over bins of the difference of the power spectra in dB,
32 ms periodic Hann frames with half-frame hop, powers floored at &minus;90 dB below a full-scale
sine, averaged over frames. <b>Seg. SNR</b>: segmental SNR over 20 ms frames, each clamped to
[&minus;10, 35] dB. Both skip frames where the input is below &minus;60 dBFS. The 3D modes pass the
audio through a head response, so their figures include that filter by design.</p>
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
