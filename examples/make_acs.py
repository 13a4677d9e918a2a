#!/usr/bin/env python3
"""Writes CASEFOLD.ACS: an alternate collating sequence file of 265 bytes.

Layout: byte 0 is the kind 0xAC (a named table), bytes 1-8 the sequence's
name ("CASEFOLD", 8 characters), bytes 9-264 the collating table, one byte
per character code. This table sorts lowercase letters as their uppercase
forms, so keys that use it compare without regard to case; every other
code sorts as itself.

Run from this directory:  python3 make_acs.py
"""

import sys

NAME = b"CASEFOLD"


def table():
    out = bytearray(range(256))
    for c in range(ord("a"), ord("z") + 1):
        out[c] = c - 32
    return bytes(out)


def main(path="CASEFOLD.ACS"):
    data = bytes([0xAC]) + NAME + table()
    assert len(NAME) == 8 and len(data) == 265
    with open(path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(*sys.argv[1:])
