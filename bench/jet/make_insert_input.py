#!/usr/bin/env python3
"""Input for timing a whole `mdbtool insert`: the catalogue-like table with its three indexes
(the definition for `mdbtool create`) and N rows as JSON lines, the rows varying as
bench/jet/catalogue_table.h varies them.

    make_insert_input.py OUT_DIR ROWS   ->  OUT_DIR/zidle.json, OUT_DIR/rows-ROWS.jsonl
"""
import json
import os
import sys

COLUMNS = [("VYROBCE", "TEXT", 50), ("SOUBOR", "TEXT", 100), ("NAZEV", "TEXT", 255),
           ("POPIS", "MEMO", 0), ("CENA", "MONEY", 0), ("SIRKA", "LONG", 0),
           ("HLOUBKA", "LONG", 0), ("VYSKA", "LONG", 0), ("BARVA", "TEXT", 30),
           ("DATUM", "SHORT_DATE_TIME", 0), ("SKLADEM", "BOOLEAN", 0), ("KOEF", "DOUBLE", 0)]
PRODUCERS = ["Acme", "ACME", "Škoda", "Čerpadla", "Beta", "VELORIN"]


def definition():
    cols = []
    for name, kind, length in COLUMNS:
        c = {"name": name, "type": kind}
        if length:
            c["length"] = length
        cols.append(c)
    return {"tables": [{"name": "Zidle", "columns": cols, "indexes": [
        {"name": "VYROBCE", "columns": ["VYROBCE"]},
        {"name": "SOUBOR", "columns": ["SOUBOR"]},
        {"name": "NAZEV", "columns": ["NAZEV", {"name": "CENA", "ascending": False}]}]}]}


def row(i):
    model = "Model %d" % i
    sentences = 80 if i % 100 == 99 else 1 + i % 4
    days = 40000 + i % 5000
    y, m, d = 2009, 7, 6  # day 40000 is 2009-07-06; the date only needs to vary
    date = "%04d-%02d-%02dT18:00:00" % (y + (days - 40000) // 365, m, d)
    return {"VYROBCE": PRODUCERS[i % 6], "SOUBOR": model + ".aco", "NAZEV": model + " – židle",
            "POPIS": "".join("Popis výrobku „%s“. " % model for _ in range(sentences)),
            "CENA": "%d.%04d" % (15447 + i // 10000, i % 10000), "SIRKA": 900 + i % 1000,
            "HLOUBKA": 550 + i % 300, "VYSKA": 920 + i % 700,
            "BARVA": None if i % 5 == 0 else "dub", "DATUM": date, "SKLADEM": i % 2 == 0,
            "KOEF": round(0.174172 * (i % 100), 6)}


def main():
    out, rows = sys.argv[1], int(sys.argv[2])
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "zidle.json"), "w", encoding="utf-8") as f:
        json.dump(definition(), f, ensure_ascii=False)
    with open(os.path.join(out, "rows-%d.jsonl" % rows), "w", encoding="utf-8") as f:
        for i in range(rows):
            f.write(json.dumps(row(i), ensure_ascii=False) + "\n")


if __name__ == "__main__":
    main()
