#!/usr/bin/env python3
"""Writes a checkout control file: a new checkout's record on trunk and,
with a second argument, a store location naming that directory.

usage: mkcheckout.py FILE [STORE-DIR]
"""
import struct
import sys
import zlib


def main():
    path = sys.argv[1]
    record = struct.pack("<H", 0) + struct.pack("<H", 5) + b"trunk" + b"\0\0" * 3
    sections = [(1, record)]
    if len(sys.argv) > 2:
        sections.append((6, sys.argv[2].encode()))
    out = b"YOTCKOT\0" + struct.pack("<HBB", 4, len(sections), 0)
    for tag, payload in sections:
        out += struct.pack("<BQ", tag, len(payload))
    for _, payload in sections:
        out += payload
    out += struct.pack("<I", zlib.crc32(out) & 0xFFFFFFFF)
    with open(path, "wb") as f:
        f.write(out)


main()
