#!/usr/bin/env python3
"""Writes a torus of about TRIANGLES triangles as a binary STL, the large object the objpreview
benchmark reads: a ring of R quads around by S quads across (2 * R * S triangles, R = 2.5 S), its
facets' normals left zero as many exporters leave them.

    make_torus_stl.py TRIANGLES OUT.stl
"""
import math
import struct
import sys


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    wanted = int(sys.argv[1])
    # The quads across as near sqrt(TRIANGLES / 5) as gives exactly TRIANGLES, where one does.
    guess = max(3, round(math.sqrt(wanted / 5)))
    sides = next((s for s in range(guess, 2, -1) if wanted % (2 * s) == 0 and wanted // (2 * s) >= 3), guess)
    rings = max(3, round(wanted / (2 * sides)))
    count = 2 * rings * sides
    ring = [(math.cos(2 * math.pi * i / rings), math.sin(2 * math.pi * i / rings)) for i in range(rings)]
    tube = [(1.0 + 0.35 * math.cos(2 * math.pi * j / sides), 0.35 * math.sin(2 * math.pi * j / sides))
            for j in range(sides)]
    facet = struct.Struct("<3f9fH")
    with open(sys.argv[2], "wb") as out:
        out.write(b"torus".ljust(80, b" "))
        out.write(struct.pack("<I", count))
        for i in range(rings):
            (c0, s0), (c1, s1) = ring[i], ring[(i + 1) % rings]
            rows = []
            for j in range(sides):
                (r0, z0), (r1, z1) = tube[j], tube[(j + 1) % sides]
                a = (r0 * c0, r0 * s0, z0)
                b = (r0 * c1, r0 * s1, z0)
                c = (r1 * c1, r1 * s1, z1)
                d = (r1 * c0, r1 * s0, z1)
                rows.append(facet.pack(0, 0, 0, *a, *b, *c, 0))
                rows.append(facet.pack(0, 0, 0, *a, *c, *d, 0))
            out.write(b"".join(rows))
    print(f"{count} triangles, {84 + 50 * count} bytes")


if __name__ == "__main__":
    main()
