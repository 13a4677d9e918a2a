#!/usr/bin/env python3
"""Writes people.seq: a sequential file of generated 100-byte person
records for the people.desc layout (8-digit unique id, 20-byte name with
duplicates, 72 bytes of other data). Fixed seed: the output never changes.

Usage: make_people.py [COUNT] [OUTPUT]   (defaults: 3000, people.seq beside this script)
"""
import os
import random
import sys

FIRST = ["Ada", "Bela", "Carl", "Dora", "Emil", "Fenja", "Gus", "Hanna", "Ivo", "Jola",
         "Kurt", "Lene", "Mats", "Nora", "Olaf", "Pia", "Quinn", "Rosa", "Sven", "Tilda"]
LAST = ["Albers", "Brandt", "Claes", "Dahl", "Eken", "Falk", "Graf", "Holm", "Iversen",
        "Jahn", "Kohl", "Lind", "Moser", "Noll", "Ohm", "Pohl"]
CITIES = ["Aarby", "Bergen, North", "Celle", "Dorf 26", "Essen"]


def record(rng, ident):
    name = f"{rng.choice(LAST)}, {rng.choice(FIRST)}".ljust(20)[:20]
    other = f"{rng.randrange(100000):05d},{rng.choice(CITIES)},{rng.randrange(10**9)}"
    other = other.ljust(71, ".")[:71] + chr(26)  # control bytes inside records are data
    data = f"{ident:08d}{name}{other}".encode("latin-1")
    assert len(data) == 100
    return data


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 3000
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[2] if len(sys.argv) > 2 else os.path.join(here, "people.seq")
    rng = random.Random(20261222)
    ids = rng.sample(range(10000000, 99999999), count)
    with open(out, "wb") as f:
        for ident in ids:
            data = record(rng, ident)
            f.write(b"%d," % len(data) + data + b"\r\n")
        f.write(b"\x1a")


if __name__ == "__main__":
    main()
