#!/usr/bin/env bash
# Checks the quality report in headless Chromium: the page renders (chart and tables laid out),
# every image loads, every audio player loads its excerpt (metadata read, a duration, no error),
# every run's row gives the band its output keeps, the tables fit a window 1,400 pixels wide,
# and nothing reaches the console. The page itself has no script: a copy beside it (so that its
# relative links still resolve) gets one that writes what it found into the DOM, which Chromium
# dumps. --require-comparisons also fails a page that left out other codecs for want of their
# tools (the CI run installs them). Usage:
#   check-report.sh [--screenshot shot.png] [--require-comparisons] [page.html]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

screenshot=""
require_comparisons=false
page=out/report/index.html
while (($#)); do
  case "$1" in
    --screenshot) screenshot=$(realpath -m "${2:?--screenshot needs a file}"); shift 2 ;;
    --require-comparisons) require_comparisons=true; shift ;;
    *) page=$1; shift ;;
  esac
done
[ -f "$page" ] || { echo "check-report: no $page (scripts/report.sh makes it)" >&2; exit 1; }
command -v chromium >/dev/null ||
  { echo "check-report: chromium is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }

dir=$(cd "$(dirname "$page")" && pwd)
probe=$(mktemp "$dir/.check-XXXXXX.html")
work=$(mktemp -d)
trap 'rm -rf "$probe" "$work"' EXIT

# A fresh profile, and no background traffic: this machine's network is closed.
chromium_headless() {
  timeout 120 chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$work/profile" --enable-logging=stderr --v=0 "$@"
}

# Each player is waited for until it has its metadata or fails (or a few seconds pass): a WAV
# file the browser cannot open, or one missing, ends in an error, not a duration.
probe_script='<script>
function audioSettled(audio) {
  return new Promise((resolve) => {
    if (audio.readyState >= 1 || audio.error) return resolve();
    audio.addEventListener("loadedmetadata", resolve, { once: true });
    audio.addEventListener("error", resolve, { once: true });
    setTimeout(resolve, 5000);
  });
}
window.addEventListener("load", async () => {
  const images = [...document.images];
  const broken = images.filter((img) => !img.complete || img.naturalWidth === 0);
  const audios = [...document.querySelectorAll("audio")];
  audios.forEach((audio) => { if (audio.readyState === 0 && !audio.error) audio.load(); });
  await Promise.all(audios.map(audioSettled));
  const silent = audios.filter((audio) => audio.error || audio.readyState < 1 ||
    !(audio.duration > 0) || !isFinite(audio.duration));
  const chart = document.querySelector("svg");
  // The band-kept column, found by its header: a "kept of possible" figure in kHz in every row
  // of a run that did not fail.
  let bandwidthCells = 0;
  const bandwidthMissing = [];
  for (const table of document.querySelectorAll("table")) {
    const header = [...table.querySelectorAll("thead th")].findIndex((th) => th.classList.contains("bandwidth"));
    for (const row of table.querySelectorAll("tbody tr:not(.section):not(.failed)")) {
      const cell = header >= 0 ? row.cells[header] : null;
      if (cell && /^\d+\.\d of \d+\.\d$/.test(cell.textContent.trim())) ++bandwidthCells;
      else bandwidthMissing.push(row.cells[0] ? row.cells[0].textContent.trim() : "?");
    }
  }
  const tableRight = Math.max(0, ...[...document.querySelectorAll("table")].map(
    (table) => Math.ceil(table.getBoundingClientRect().right)));
  const line = document.createElement("pre");
  line.id = "report-check";
  line.textContent = "report-check images=" + images.length + " broken=" + broken.length +
    " audio=" + audios.length + " unplayable=" + silent.length +
    " chart_width=" + Math.round(chart ? chart.getBoundingClientRect().width : 0) +
    " tables=" + document.querySelectorAll("table").length +
    " missing_tools=" + document.querySelectorAll(".missing-tool").length +
    " bandwidth_cells=" + bandwidthCells + " bandwidth_missing=" + bandwidthMissing.length +
    " table_right=" + tableRight +
    bandwidthMissing.map((codec) => " no_bandwidth=" + codec).join("") +
    broken.map((img) => " missing=" + img.getAttribute("src")).join("") +
    silent.map((audio) => " unplayable=" + audio.getAttribute("src")).join("");
  document.body.appendChild(line);
});
</script>'
awk -v probe="$probe_script" '/<\/body>/ { print probe } { print }' "$page" >"$probe"

# The window is as wide as the tables must fit.
page_width=1400
chromium_headless --window-size=$page_width,2400 --virtual-time-budget=10000 --dump-dom "file://$probe" \
  >"$work/dom.html" 2>"$work/chromium.log" || true
found=$(sed -n 's/.*<pre id="report-check">\([^<]*\)<.*/\1/p' "$work/dom.html")
console=$(grep 'CONSOLE' "$work/chromium.log" || true)

failed=0
if [ -z "$found" ]; then
  echo "check-report: the page did not render (no result from the probe)" >&2
  tail -n 20 "$work/chromium.log" >&2
  exit 1
fi
echo "$found"
# One count of the probe's line, by its name.
count_of() { echo " $found" | sed -nE "s/.* $1=([0-9]+)( .*|$)/\1/p"; }
for name in images broken audio unplayable chart_width tables missing_tools bandwidth_cells \
  bandwidth_missing table_right; do
  printf -v "$name" '%s' "$(count_of "$name")"
  [ -n "${!name}" ] || { echo "check-report: the probe gave no $name" >&2; exit 1; }
done
((images > 0)) || { echo "check-report: the page has no images" >&2; failed=1; }
((broken == 0)) || { echo "check-report: $broken image(s) did not load" >&2; failed=1; }
((audio > 0)) || { echo "check-report: the page has no audio players" >&2; failed=1; }
((unplayable == 0)) || { echo "check-report: $unplayable audio excerpt(s) did not load" >&2; failed=1; }
if $require_comparisons && ((missing_tools > 0)); then
  echo "check-report: the page says $missing_tools other codec(s) were left out for want of their tools" >&2
  failed=1
fi
((chart_width > 0)) || { echo "check-report: the overview chart is not laid out" >&2; failed=1; }
((tables > 0)) || { echo "check-report: the page has no tables" >&2; failed=1; }
((bandwidth_cells > 0 && bandwidth_missing == 0)) ||
  { echo "check-report: $bandwidth_missing row(s) without the band kept" >&2; failed=1; }
((table_right <= page_width)) ||
  { echo "check-report: the tables need $table_right px, wider than $page_width" >&2; failed=1; }
if [ -n "$console" ]; then
  echo "check-report: console messages:" >&2
  echo "$console" >&2
  failed=1
fi

if [ -n "$screenshot" ]; then
  chromium_headless --window-size=$page_width,2400 --screenshot="$screenshot" "file://$dir/$(basename "$page")" \
    >/dev/null 2>&1 || { echo "check-report: screenshot failed" >&2; failed=1; }
  [ -s "$screenshot" ] && echo "Screenshot: $screenshot"
fi
((failed == 0)) && echo "Report check passed: $page"
exit $failed
