#!/usr/bin/env python3
"""Lays out a large catalogue for timing whole runs, like scripts/make_demo_catalogue.py but with
generated objects: every object a binary STL box of 12 triangles, sized by its number, or with
--models DIR each a hard link to (or, where links cannot be made, a copy of) one of the STL files
of DIR in turn (real models: the loader library's samples hold hundreds to thousands of triangles).

  make_scale_catalogue.py OUT_DIR MDBTOOL ROWS FILES [SPREAD] [--models DIR]

OUT_DIR/app/VELORIN.exe, app/VELORIN/VELORIN.ini, app/VELORIN/Data/Veru.mdb (table Zidle, empty),
OUT_DIR/Objekty/Skupina G/Sada S/Objekt N.aco (40 files a folder, 25 folders a group; every tenth
object only as .dat; a .dir picture next to every folder), OUT_DIR/new.mdb with ROWS rows of
producer Acme spread evenly over the first SPREAD objects (default: all FILES of them), one in twenty
naming an object that does not exist. With SPREAD below FILES the rows name the same objects, in the
same folders, as a catalogue of SPREAD files would: only the tree around them is larger.
Prints the path of VELORIN.exe.
"""
import json
import os
import shutil
import struct
import subprocess
import sys

PER_FOLDER = 40
PER_GROUP = 25


def box_stl(sx, sy, sz):
    v = [(x * sx, y * sy, z * sz) for x in (0, 1) for y in (0, 1) for z in (0, 1)]
    quads = [(0, 1, 3, 2), (4, 6, 7, 5), (0, 4, 5, 1), (2, 3, 7, 6), (0, 2, 6, 4), (1, 5, 7, 3)]
    out = bytearray(b"box".ljust(80, b" ")) + struct.pack("<I", 12)
    for a, b, c, d in quads:
        for tri in ((a, b, c), (a, c, d)):
            out += struct.pack("<3f", 0, 0, 0)
            for i in tri:
                out += struct.pack("<3f", *v[i])
            out += b"\0\0"
    return bytes(out)


def folder_of(n):
    f = n // PER_FOLDER
    return f"Skupina {f // PER_GROUP}/Sada {f % PER_GROUP}"


def columns():
    return [
        {"name": "ID", "type": "LONG", "autoNumber": True},
        {"name": "VYROBCE", "type": "TEXT", "length": 50},
        {"name": "SOUBOR", "type": "TEXT", "length": 100},
        {"name": "NAZEV", "type": "TEXT", "length": 255},
        {"name": "CENA", "type": "MONEY"},
        {"name": "SIRKA", "type": "LONG"},
        {"name": "HLOUBKA", "type": "LONG"},
        {"name": "VYSKA", "type": "LONG"},
    ]


def create(mdbtool, rows, out):
    path = out + ".json"
    definition = {"tables": [{"name": "Zidle", "columns": columns(), "rows": rows,
                              "indexes": [{"name": "PrimaryKey", "columns": ["ID"], "primaryKey": True},
                                          {"name": "VYROBCE", "columns": ["VYROBCE"]},
                                          {"name": "SOUBOR", "columns": ["SOUBOR"]}]}]}
    with open(path, "w", encoding="utf-8") as f:
        json.dump(definition, f, ensure_ascii=False)
    subprocess.run([mdbtool, "create", "--force", path, out], check=True, stdout=subprocess.DEVNULL)
    os.remove(path)


def main():
    args = sys.argv[1:]
    models = []
    if "--models" in args:
        at = args.index("--models")
        folder = args[at + 1]
        del args[at:at + 2]
        models = sorted(os.path.join(folder, m) for m in os.listdir(folder) if m.lower().endswith(".stl")
                        and os.path.getsize(os.path.join(folder, m)) > 1000)
        if not models:
            sys.exit(f"no STL models in {folder}")
    out, mdbtool, rows, files = args[0], args[1], int(args[2]), int(args[3])
    spread = int(args[4]) if len(args) > 4 else files
    if not 0 < spread <= files:
        sys.exit("SPREAD must be from 1 to FILES")
    if os.path.exists(out):
        shutil.rmtree(out)
    app = os.path.join(out, "app")
    objects = os.path.join(out, "Objekty")
    os.makedirs(os.path.join(app, "VELORIN/Data"))
    os.makedirs(os.path.join(out, "Textury"))
    open(os.path.join(app, "VELORIN.exe"), "wb").close()
    with open(os.path.join(app, "VELORIN/VELORIN.ini"), "w", encoding="utf-8", newline="\r\n") as f:
        f.write(f"[Paths]\nObjectDir={objects}\nTextureDir={out}/Textury\n\n[General]\nDataFile=\n")
    pictured = set()
    for n in range(files):
        folder = os.path.join(objects, folder_of(n))
        if folder not in pictured:
            os.makedirs(folder, exist_ok=True)
            with open(folder + ".dir", "wb") as f:
                f.write(b"BM" + bytes(52))
            pictured.add(folder)
        ext = ".dat" if n % 10 == 9 else ".aco"
        path = os.path.join(folder, f"Objekt {n}{ext}")
        if models:
            try:
                os.link(models[n % len(models)], path)
            except OSError:
                shutil.copyfile(models[n % len(models)], path)
            continue
        with open(path, "wb") as f:
            f.write(box_stl(0.5 + n % 7 * 0.1, 0.4 + n % 5 * 0.1, 0.8 + n % 3 * 0.1))
    create(mdbtool, [], os.path.join(app, "VELORIN/Data/Veru.mdb"))
    new_rows = []
    for i in range(rows):
        n = i * spread // rows
        name = f"Chybí {i}" if i % 20 == 19 else f"Objekt {n}"
        new_rows.append({"ID": i + 1, "VYROBCE": "Acme", "SOUBOR": name, "NAZEV": f"{name} – Acme",
                         "CENA": f"{1000 + i}.5000", "SIRKA": 0, "HLOUBKA": 0, "VYSKA": 0})
    create(mdbtool, new_rows, os.path.join(out, "new.mdb"))
    print(os.path.join(app, "VELORIN.exe"))


if __name__ == "__main__":
    main()
