#!/bin/sh
# What the run report's page costs on 5,000 rows (the catalogue of run_scale.sh, laid out by
# make_scale_catalogue.py: 4,750 previews): whole headless runs with UPDATE_DATABASE_REPORT=r.json
# and =r.html in turn, run by run (so that the machine's drift hits both alike), the median of
# each and the median of the ratios html/json; the page's size; and the wall time of Debian's
# chromium loading it headless (--dump-dom, a fresh profile each time, browser start included)
# with the count of previews in the DOM it printed.
#
#   bench/engine/report_page.sh BUILD_DIR [WORK_DIR] [RUNS]
#
# BUILD_DIR holds app/UpdateDatabase and tools/mdbtool/mdbtool (a release build); WORK_DIR
# (default /tmp/updb-scale, shared with run_scale.sh) receives the catalogue, laid out once;
# RUNS (default 11) pairs.
set -eu

build=$(cd "${1:?usage: report_page.sh BUILD_DIR [WORK_DIR] [RUNS]}" && pwd)
work=${2:-/tmp/updb-scale}
runs=${3:-11}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
if [ ! -f "$work/c5k/pristine.mdb" ]; then
  python3 "$here/make_scale_catalogue.py" "$work/c5k" "$build/tools/mdbtool/mdbtool" 5000 5000 >/dev/null
  cp "$work/c5k/app/VELORIN/Data/Veru.mdb" "$work/c5k/pristine.mdb"
fi

one() {  # REPORT_FILE: the wall seconds of one run
  "$here/run_scale.sh" --reset "$work" c5k
  /usr/bin/time -f %e -o "$work/time.txt" env UPDATE_DATABASE_REPORT="$1" UPDATE_DATABASE_BACKUP="$work/backups" \
    "$here/run_scale.sh" --run "$work" c5k "$build"
  cat "$work/time.txt"
}

mkdir -p "$work/backups"  # the run refuses a backup folder that does not exist
: >"$work/pairs.txt"
i=0
while [ "$i" -lt "$runs" ]; do
  echo "$(one "$work/r.json") $(one "$work/r.html")" >>"$work/pairs.txt"
  i=$((i + 1))
done
rm -rf "$work/aside" "$work/backups"
python3 - "$work/pairs.txt" <<'PY'
import statistics as s, sys
pairs = [tuple(map(float, line.split())) for line in open(sys.argv[1])]
json_t, html_t = [p[0] for p in pairs], [p[1] for p in pairs]
ratios = sorted(h / j for j, h in pairs)
print("run with r.json: median %.3f s (%.3f to %.3f)" % (s.median(json_t), min(json_t), max(json_t)))
print("run with r.html: median %.3f s (%.3f to %.3f)" % (s.median(html_t), min(html_t), max(html_t)))
print("html / json, pair by pair: median %.3f (%.3f to %.3f), %d pairs" % (s.median(ratios), ratios[0], ratios[-1], len(pairs)))
PY
echo "page: $(wc -c <"$work/r.html") bytes"

chromium=$(command -v chromium || true)
if [ -z "$chromium" ]; then
  echo "no chromium: the page's load time is not measured"
  exit 0
fi
sandbox=""
[ "$(id -u)" = 0 ] && sandbox=--no-sandbox
i=0
: >"$work/loads.txt"
while [ "$i" -lt 3 ]; do
  profile=$(mktemp -d)
  /usr/bin/time -f %e -o "$work/time.txt" "$chromium" --headless $sandbox --disable-gpu --disable-background-networking \
    --disable-component-update --disable-sync --no-first-run --user-data-dir="$profile" \
    --dump-dom "file://$work/r.html" >"$work/dom.html" 2>/dev/null
  rm -rf "$profile"
  cat "$work/time.txt" >>"$work/loads.txt"
  i=$((i + 1))
done
echo "chromium --dump-dom of the page: $(sort -n "$work/loads.txt" | sed -n 2p) s (median of 3; $(grep -o '<figure class="nahled' "$work/dom.html" | wc -l) previews in its DOM)"
