#!/usr/bin/env python3
"""Lays out a demo catalogue for UpdateDatabase in a folder.

  make_demo_catalogue.py OUT_DIR MODELS_DIR MDBTOOL

OUT_DIR/
  Kubra/Program/Standard/Makros/VELORIN.exe          the application (an empty stand-in)
  Kubra/Program/Standard/Makros/VELORIN/VELORIN.ini  its settings: ObjectDir, TextureDir, DataFile
  Kubra/Program/Standard/Makros/VELORIN/Data/Veru.mdb  the catalogue database (rows of other producers)
  Objekty/...                                         the object tree: real models saved as .aco / .dat,
                                                      folder pictures (.dir) next to their folders
  Textury/                                            the texture folder
  dodavka/new.mdb                                     the database a producer delivered
"""
import json
import os
import shutil
import struct
import subprocess
import sys

# (folder below Objekty, object name, model file below MODELS_DIR, extension)
OBJECTS = [
    ("Zidle/Kancelar", "Kreslo Boss", "OBJ/box.obj", ".aco"),
    ("Zidle/Kancelar", "Zidle Pavouk", "STL/Spider_binary.stl", ".aco"),
    ("Zidle/Kancelar", "Taburet", "PLY/cube.ply", ".dat"),
    ("Zidle/Jidelna", "Jídelní židle", "OFF/Cube.off", ".aco"),
    ("Zidle/Jidelna", "Lavice Wuson", "PLY/Wuson.ply", ".aco"),
    ("Zidle/Zahrada", "Houpačka", "3DS/fels.3ds", ".aco"),
    ("Zidle/Zahrada", "Křeslo Motor", "glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb", ".aco"),
    ("Zidle", "Stolička", "OBJ/spider.obj", ".aco"),
]
# Rows of the delivery whose object is not in the tree: skipped without a log line.
MISSING = ["Neexistující model"]
# An object file that is damaged: its row fails with a line in the error log.
DAMAGED = ("Zidle/Kancelar", "Poškozené křeslo")


def bmp(width, height, rgb):
    """A 24-bit bottom-up BMP filled with one colour and a darker frame."""
    row_size = (width * 3 + 3) & ~3
    pixels = bytearray()
    for y in range(height):
        row = bytearray()
        for x in range(width):
            edge = x < 3 or y < 3 or x >= width - 3 or y >= height - 3
            r, g, b = (c // 2 for c in rgb) if edge else rgb
            row += bytes((b, g, r))
        row += b"\0" * (row_size - width * 3)
        pixels += row
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return header + info + bytes(pixels)


def column_defs():
    return [
        {"name": "ID", "type": "LONG", "autoNumber": True},
        {"name": "VYROBCE", "type": "TEXT", "length": 50},
        {"name": "SOUBOR", "type": "TEXT", "length": 100},
        {"name": "NAZEV", "type": "TEXT", "length": 255},
        {"name": "POPIS", "type": "MEMO"},
        {"name": "CENA", "type": "MONEY"},
        {"name": "SIRKA", "type": "LONG"},
        {"name": "HLOUBKA", "type": "LONG"},
        {"name": "VYSKA", "type": "LONG"},
        {"name": "DATUM", "type": "SHORT_DATE_TIME"},
        {"name": "SKLADEM", "type": "BOOLEAN"},
    ]


def indexes():
    return [
        {"name": "PrimaryKey", "columns": ["ID"], "primaryKey": True},
        {"name": "VYROBCE", "columns": ["VYROBCE"]},
        {"name": "SOUBOR", "columns": ["SOUBOR"]},
    ]


def row(producer, name, i):
    return {"VYROBCE": producer, "SOUBOR": name, "NAZEV": f"{name} – {producer}",
            "POPIS": f"Popis výrobku „{name}“. " * (1 + i % 3), "CENA": f"{1000 + 137 * i}.5000",
            "SIRKA": 0, "HLOUBKA": 0, "VYSKA": 0, "DATUM": f"2026-0{1 + i % 9}-1{i % 10}T10:00:00",
            "SKLADEM": i % 2 == 0}


def create(mdbtool, definition, out):
    path = out + ".json"
    with open(path, "w", encoding="utf-8") as f:
        json.dump(definition, f, ensure_ascii=False, indent=1)
    subprocess.run([mdbtool, "create", "--force", path, out], check=True, stdout=sys.stderr)
    os.remove(path)


def main():
    out, models, mdbtool = sys.argv[1:4]
    if os.path.exists(out):
        shutil.rmtree(out)
    app = os.path.join(out, "Kubra/Program/Standard/Makros")
    objects = os.path.join(out, "Objekty")
    textures = os.path.join(out, "Textury")
    delivery = os.path.join(out, "dodavka")
    for d in (os.path.join(app, "VELORIN/Data"), objects, textures, delivery):
        os.makedirs(d, exist_ok=True)
    open(os.path.join(app, "VELORIN.exe"), "wb").close()
    with open(os.path.join(app, "VELORIN/VELORIN.ini"), "w", encoding="utf-8", newline="\r\n") as f:
        f.write(f"[Paths]\nObjectDir={objects}\nTextureDir={textures}\n\n[General]\nDataFile=\n")

    for folder, name, model, ext in OBJECTS:
        target = os.path.join(objects, folder)
        os.makedirs(target, exist_ok=True)
        shutil.copyfile(os.path.join(models, model), os.path.join(target, name + ext))
    folder, name = DAMAGED
    with open(os.path.join(objects, folder, name + ".aco"), "wb") as f:
        f.write(b"solid broken\n  facet normal 0 0 1\n    outer loop\n      vertex 0 0")
    # Folder pictures: a .dir file next to each folder.
    colours = [(200, 60, 60), (60, 160, 60), (60, 90, 200), (200, 160, 40), (120, 60, 160)]
    for i, folder in enumerate(["Zidle", "Zidle/Kancelar", "Zidle/Jidelna", "Zidle/Zahrada"]):
        with open(os.path.join(objects, folder + ".dir"), "wb") as f:
            f.write(bmp(64, 64, colours[i % len(colours)]))

    # The catalogue holds rows of other producers, and an older delivery of Acme's.
    old_rows = [row("Jiný výrobce", f"Model {i}", i) for i in range(1, 6)]
    old_rows += [row("Acme", name, i) for i, (_, name, _, _) in enumerate(OBJECTS[:3])]
    create(mdbtool, {"tables": [{"name": "Zidle", "columns": column_defs(), "indexes": indexes(),
                                 "rows": old_rows}]}, os.path.join(app, "VELORIN/Data/Veru.mdb"))
    new_rows = [row("Acme", name, i) for i, (_, name, _, _) in enumerate(OBJECTS)]
    new_rows += [row("ACME", name, 90) for name in MISSING]
    new_rows += [row("acme", DAMAGED[1], 91)]
    new_rows += [row("Beta", "Kreslo Boss", 99)]
    for r, i in zip(new_rows, range(1000, 2000)):
        r["ID"] = i  # the delivery's own numbering; the catalogue renumbers
    create(mdbtool, {"tables": [{"name": "Zidle", "columns": column_defs(), "indexes": indexes(),
                                 "rows": new_rows}]}, os.path.join(delivery, "new.mdb"))
    print(os.path.join(app, "VELORIN.exe"))


if __name__ == "__main__":
    main()
