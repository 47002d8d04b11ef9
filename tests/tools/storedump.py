#!/usr/bin/env python3
"""Independent reader of a .yot store and a .yot-checkout file, for tests.

Prints the header, every frame (with all three CRCs checked) and the
fields of configuration records; then the sections of .yot-checkout.
Written from the file formats alone, sharing no code with the program.
"""
import struct
import sys
import zlib


def crc(b):
    return zlib.crc32(b) & 0xFFFFFFFF


def dump_store(path):
    data = open(path, "rb").read()
    assert len(data) >= 64, "short header"
    magic, version, kind = data[0:4], struct.unpack("<H", data[4:6])[0], data[6]
    assert magic == b"yotL", magic
    assert data[7:60] == bytes(53), "reserved bytes"
    assert struct.unpack("<I", data[60:64])[0] == crc(data[:60]), "header crc"
    print(f"header: version {version} hash-kind {kind}")
    off = 64
    while off < len(data):
        n, fkind, h = struct.unpack("<IBB", data[off:off + 6])
        assert struct.unpack("<I", data[off + 6:off + 10])[0] == crc(data[off:off + 6])
        digest = data[off + 10:off + 10 + h]
        delta_of = struct.unpack("<Q", data[off + 10 + h:off + 18 + h])[0]
        assert struct.unpack("<I", data[off + 18 + h:off + 22 + h])[0] == crc(data[off:off + 18 + h])
        payload = data[off + 22 + h:off + 22 + h + n]
        end = off + 22 + h + n
        assert struct.unpack("<I", data[end:end + 4])[0] == crc(data[off:end]), "frame crc"
        span = (h + n + 33) // 8 * 8
        assert data[end + 4:off + span] == bytes(off + span - end - 4), "padding"
        print(f"frame at {off}: kind {fkind} digest-len {h} delta-of {delta_of} payload {n} span {span}")
        if fkind == 3:
            dump_config(payload)
        off += span
    assert off == len(data), "trailing bytes"


def dump_config(p):
    pos = 0

    def string():
        nonlocal pos
        (ln,) = struct.unpack("<H", p[pos:pos + 2])
        s = p[pos + 2:pos + 2 + ln]
        pos += 2 + ln
        return s.decode()

    policy = p[0]
    pos = 1
    names = ["default_branch", "project_id", "project_code", "login_user",
             "login_secret_hex", "remote_url"]
    print(f"  hash_policy {policy}")
    for name in names:
        print(f"  {name} '{string()}'")
    print(f"  submanifest bytes {list(p[pos:pos + 4])}")
    pos += 4
    print(f"  extension {'none' if pos == len(p) else p[pos]}")


def dump_checkout(path):
    data = open(path, "rb").read()
    assert data[:8] == b"YOTCKOT\0", data[:8]
    version, count, reserved = struct.unpack("<HBB", data[8:12])
    assert struct.unpack("<I", data[-4:])[0] == crc(data[:-4]), "checkout crc"
    print(f"checkout: version {version} sections {count}")
    pos = 12 + 9 * count
    for i in range(count):
        tag, ln = struct.unpack("<BQ", data[12 + 9 * i:21 + 9 * i])
        payload = data[pos:pos + ln]
        pos += ln
        print(f"  section {tag}: {ln} bytes")
        if tag == 1:
            q = 0
            fields = []
            while q < len(payload):
                (fl,) = struct.unpack("<H", payload[q:q + 2])
                fields.append(payload[q + 2:q + 2 + fl].decode())
                q += 2 + fl
            print("  record " + " ".join(f"'{f}'" for f in fields))
    assert pos == len(data) - 4, "section lengths"


if __name__ == "__main__":
    for arg in sys.argv[1:]:
        (dump_checkout if arg.endswith(".yot-checkout") else dump_store)(arg)
