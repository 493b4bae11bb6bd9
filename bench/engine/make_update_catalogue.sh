#!/bin/sh
# Lays out a catalogue for timing update runs ("u") with and without their backup: the catalogue
# of make_scale_catalogue.py with ROWS rows of producer Acme (their objects, their previews in the
# bitmap tree, put there by one "n" run) and OTHERS rows of other producers in its database, so
# that the backup's copy of the database is part of its cost.
#
#   bench/engine/make_update_catalogue.sh BUILD_DIR WORK_DIR [ROWS [OTHERS]]
#
# An update run of Acme with the same delivery leaves the catalogue as it found it (the same rows
# again, the same previews drawn again), so runs can follow each other without a reset; the
# backups go to WORK_DIR/state (XDG_STATE_HOME), the five newest kept as always. Timing:
#
#   cd WORK_DIR && env UPDATE_DATABASE_HEADLESS=1 XDG_STATE_HOME=$PWD/state \
#       BUILD_DIR/app/UpdateDatabase new.mdb app/VELORIN.exe Zidle Acme u
#   (and the same with UPDATE_DATABASE_BACKUP=off, in turn, pair by pair)
set -eu
build=$(cd "${1:?usage: make_update_catalogue.sh BUILD_DIR WORK_DIR [ROWS [OTHERS]]}" && pwd)
work=${2:?usage: make_update_catalogue.sh BUILD_DIR WORK_DIR [ROWS [OTHERS]]}
rows=${3:-5000}
others=${4:-20000}
here=$(cd "$(dirname "$0")" && pwd)
mdbtool=$build/tools/mdbtool/mdbtool
python3 "$here/make_scale_catalogue.py" "$work" "$mdbtool" "$rows" "$rows" >/dev/null
python3 - "$work/others.jsonl" "$others" <<'PY'
import json, sys
with open(sys.argv[1], "w", encoding="utf-8") as f:
    for i in range(int(sys.argv[2])):
        name = f"Cizí {i}"
        f.write(json.dumps({"ID": None, "VYROBCE": f"Výrobce {i % 40}", "SOUBOR": name, "NAZEV": name,
                            "CENA": f"{500 + i}.0000", "SIRKA": 1, "HLOUBKA": 2, "VYSKA": 3},
                           ensure_ascii=False) + "\n")
PY
"$mdbtool" insert "$work/app/VELORIN/Data/Veru.mdb" Zidle "$work/others.jsonl" >/dev/null
rm "$work/others.jsonl"
cd "$work"
env UPDATE_DATABASE_HEADLESS=1 UPDATE_DATABASE_BACKUP=off "$build/app/UpdateDatabase" new.mdb app/VELORIN.exe Zidle Acme n \
  >/dev/null 2>&1 || test $? = 4  # the rows naming missing objects are error lines
echo "$work/app/VELORIN.exe"
