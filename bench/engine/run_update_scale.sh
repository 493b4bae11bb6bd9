#!/bin/sh
# The update run ("u") of a producer at any size, real or dry, as a user starts it (headless, the
# built-in player). Its catalogue is laid out once per size: make_scale_catalogue.py's catalogue
# of ROWS rows over ROWS object files, moved below Objekty/Acme/ (so that the producer's previews
# lie in its own folder of the bitmap tree, where the update removes them), a new-producer run
# ("n") into the empty target, so that
# the producer's rows come first in the table, then ROWS rows of another producer after them
# (mdbtool insert); the target and the bitmap tree the "n" run left are kept as the state every
# timed run starts from.
#
#   bench/engine/run_update_scale.sh --layout WORK_DIR ROWS BUILD_DIR
#   bench/engine/run_update_scale.sh --run WORK_DIR ROWS BUILD_DIR [MODE [dry]]
#   bench/engine/run_update_scale.sh --reset WORK_DIR ROWS [MODE]
#
# --run puts the kept state back (the target copied, the bitmap tree as hard links to the kept
# one: a run replaces and deletes previews, it never writes into one) and runs MODE (default u),
# dry with "dry"; MODE n starts from the empty target and no bitmap tree instead, as the layout's
# own "n" run did. For paired timing of builds, modes or sizes (the two commands in turn, e.g. with hyperfine -N). --reset
# alone times what --run adds to the run. The old trees go to WORK_DIR/aside (remove it afterwards).
# BUILD_DIR holds app/UpdateDatabase and tools/mdbtool/mdbtool (a release build).
set -eu

case "${1:-}" in
  --layout)
    work=$2 rows=$3 build=$(cd "$4" && pwd)
    here=$(cd "$(dirname "$0")" && pwd)
    c=$work/u$rows
    python3 "$here/make_scale_catalogue.py" "$c" "$build/tools/mdbtool/mdbtool" "$rows" "$rows" >/dev/null
    cd "$c"
    cp app/VELORIN/Data/Veru.mdb empty.mdb
    mkdir Acme
    mv Objekty/* Acme/
    mv Acme Objekty/
    UPDATE_DATABASE_HEADLESS=1 "$build/app/UpdateDatabase" new.mdb app/VELORIN.exe Zidle Acme n >/dev/null 2>&1 || true
    python3 - "$rows" >others.jsonl <<'EOF'
import json, sys
for i in range(int(sys.argv[1])):
    print(json.dumps({"VYROBCE": "Beta", "SOUBOR": "Jiný %d" % i, "NAZEV": "Jiný %d – Beta" % i,
                      "CENA": "%d.5000" % (2000 + i), "SIRKA": 1, "HLOUBKA": 2, "VYSKA": 3}, ensure_ascii=False))
EOF
    "$build/tools/mdbtool/mdbtool" insert app/VELORIN/Data/Veru.mdb Zidle others.jsonl >/dev/null
    rm others.jsonl
    cp app/VELORIN/Data/Veru.mdb kept.mdb
    rm -rf kept-bitmap
    mv app/VELORIN/bitmap kept-bitmap
    exit 0
    ;;
  --reset)
    c=$2/u$3
    if [ -d "$c/app/VELORIN/bitmap" ]; then
      mkdir -p "$2/aside"
      mv "$c/app/VELORIN/bitmap" "$2/aside/$(date +%s%N)"
    fi
    if [ "${4:-u}" = n ]; then
      cp "$c/empty.mdb" "$c/app/VELORIN/Data/Veru.mdb"
    else
      cp "$c/kept.mdb" "$c/app/VELORIN/Data/Veru.mdb"
      cp -al "$c/kept-bitmap" "$c/app/VELORIN/bitmap"
    fi
    exit 0
    ;;
  --run)
    "$0" --reset "$2" "$3" "${5:-u}"
    cd "$2/u$3"
    dry=0
    [ "${6:-}" = dry ] && dry=1
    exec env UPDATE_DATABASE_HEADLESS=1 UPDATE_DATABASE_DRY_RUN=$dry "$4/app/UpdateDatabase" new.mdb app/VELORIN.exe \
      Zidle Acme "${5:-u}" >/dev/null 2>&1
    ;;
esac
echo "usage: run_update_scale.sh --layout|--run|--reset WORK_DIR ROWS ..." >&2
exit 2
