#!/bin/sh
# Times the whole batch run a user starts, headless, with the built-in player, against catalogues
# laid out by make_scale_catalogue.py: 5,000 rows against 5,000 and against 80,000 object files
# (the rows spread over the whole tree, so they reach 16 times as many folders), 5,000 rows naming
# the objects of the first catalogue inside the tree of 80,000 (the same folders, a larger tree),
# and the first again with one player worker; then, where the loader library's sample models are
# installed, the first and the third with real models instead of boxes, and the first with one
# worker.
#
#   bench/engine/run_scale.sh BUILD_DIR [WORK_DIR] [RUNS]
#   bench/engine/run_scale.sh --run WORK_DIR NAME BUILD_DIR   (one run of a catalogue laid out
#     before, reset first: for timing two cases or builds in turn, e.g. with hyperfine -N;
#     remove WORK_DIR/aside afterwards)
#
# BUILD_DIR holds app/UpdateDatabase and tools/mdbtool/mdbtool (a release build); WORK_DIR
# (default /tmp/updb-scale) receives the catalogues, laid out once and reused; RUNS (default 5)
# runs of each case. Before every run the target database is put back empty and the bitmap
# folder moved aside (a rename, not timed with the run: the folders moved aside are removed at
# the end). Each run is timed as a whole process with hyperfine when it is installed, else with
# /usr/bin/time or the shell's clock; the minimum, median and maximum wall seconds are printed.
set -eu

if [ "${1:-}" = --run ]; then  # one reset and run, for paired timing: --run WORK_DIR NAME BUILD_DIR
  "$0" --reset "$2" "$3"
  cd "$2/$3"
  exec env UPDATE_DATABASE_HEADLESS=1 XDG_STATE_HOME="$2/state" "$4/app/UpdateDatabase" new.mdb app/VELORIN.exe Zidle Acme n >/dev/null 2>&1
fi

if [ "${1:-}" = --reset ]; then  # hyperfine's preparation step: --reset WORK_DIR NAME
  work=$2
  cp "$work/$3/pristine.mdb" "$work/$3/app/VELORIN/Data/Veru.mdb"
  if [ -d "$work/$3/app/VELORIN/bitmap" ]; then
    mkdir -p "$work/aside"
    mv "$work/$3/app/VELORIN/bitmap" "$work/aside/$(date +%s%N)"
  fi
  exit 0
fi

build=$(cd "${1:?usage: run_scale.sh BUILD_DIR [WORK_DIR] [RUNS]}" && pwd)
work=${2:-/tmp/updb-scale}
runs=${3:-5}
here=$(cd "$(dirname "$0")" && pwd)
app=$build/app/UpdateDatabase
mdbtool=$build/tools/mdbtool/mdbtool
mkdir -p "$work"
unset UPDATE_DATABASE_JOBS
# The runs keep their default backups below the work folder, not in the home.
export XDG_STATE_HOME="$work/state"

layout() {  # NAME FILES [SPREAD [--models DIR]]
  if [ ! -f "$work/$1/pristine.mdb" ]; then
    python3 "$here/make_scale_catalogue.py" "$work/$1" "$mdbtool" 5000 "$2" ${3:-} ${4:-} ${5:-} >/dev/null
    cp "$work/$1/app/VELORIN/Data/Veru.mdb" "$work/$1/pristine.mdb"
  fi
}

reset() {  # NAME
  "$0" --reset "$work" "$1"
}

one_run() {  # NAME: prints the wall seconds of one run
  reset "$1"
  c=$work/$1
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f %e -o "$work/time.txt" env UPDATE_DATABASE_HEADLESS=1 \
      "$app" "$c/new.mdb" "$c/app/VELORIN.exe" Zidle Acme n >/dev/null 2>&1
    cat "$work/time.txt"
  else
    start=$(date +%s%N)
    UPDATE_DATABASE_HEADLESS=1 "$app" "$c/new.mdb" "$c/app/VELORIN.exe" Zidle Acme n >/dev/null 2>&1
    echo "$start $(date +%s%N)" | awk '{ printf "%.3f\n", ($2 - $1) / 1e9 }'
  fi
}

measure() {  # LABEL NAME
  if command -v hyperfine >/dev/null; then
    hyperfine --runs "$runs" --warmup 1 --prepare "$0 --reset $work $2" \
      "env UPDATE_DATABASE_HEADLESS=1 $app $work/$2/new.mdb $work/$2/app/VELORIN.exe Zidle Acme n" \
      --export-json "$work/$2.json" >/dev/null 2>&1
    python3 -c "import json,sys,statistics as s; t=json.load(open(sys.argv[1]))['results'][0]['times']; print('%-40s min %.3f  median %.3f  max %.3f s' % (sys.argv[2], min(t), s.median(t), max(t)))" "$work/$2.json" "$1"
    return
  fi
  one_run "$2" >/dev/null  # warm-up
  i=0
  : >"$work/times.txt"
  while [ "$i" -lt "$runs" ]; do
    one_run "$2" >>"$work/times.txt"
    i=$((i + 1))
  done
  sort -n "$work/times.txt" | awk -v label="$1" '{ t[NR] = $1 } END {
    m = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
    printf "%-40s min %.3f  median %.3f  max %.3f s\n", label, t[1], m, t[NR] }'
}

layout c5k 5000
layout c80k 80000
layout c80k-same 80000 5000
echo "$(nproc) processors"
measure "5,000 rows, 5,000 files" c5k
measure "5,000 rows, 80,000 files" c80k
measure "5,000 rows in 5,000 of 80,000 files" c80k-same
UPDATE_DATABASE_JOBS=1
export UPDATE_DATABASE_JOBS
measure "5,000 rows, 5,000 files, 1 worker" c5k
unset UPDATE_DATABASE_JOBS
# The same with real models (the loader library's STL samples, hundreds to thousands of triangles each)
# where they are installed (Debian's assimp-testmodels).
models=/usr/share/assimp/models/STL
if [ -d "$models" ]; then
  layout c5k-real 5000 5000 --models "$models"
  layout c80k-same-real 80000 5000 --models "$models"
  measure "real models: 5,000 rows, 5,000 files" c5k-real
  measure "real models: in 5,000 of 80,000 files" c80k-same-real
  UPDATE_DATABASE_JOBS=1
  export UPDATE_DATABASE_JOBS
  measure "real models: 5,000 rows, 1 worker" c5k-real
  unset UPDATE_DATABASE_JOBS
fi
rm -rf "$work/aside"
