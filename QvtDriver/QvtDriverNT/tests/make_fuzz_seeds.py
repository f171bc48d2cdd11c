#!/usr/bin/env python3
"""Writes the seeds of fuzz_scrambled_blob: stored registry records of a few
payloads, scrambled word by word as the driver stores them, and a record
whose length word is a little under 4 GiB."""
import os
import struct
import zlib

out = os.path.join(os.path.dirname(__file__), "../../../fuzz/seeds/fuzz_scrambled_blob")


def record(payload, seed, length=None):
    n = len(payload) if length is None else length
    plain = struct.pack("<III", 0, n, 0) + payload
    plain += bytes(-len(plain) % 4)
    plain = plain[:8] + struct.pack("<I", zlib.crc32(plain)) + plain[12:]
    stored, chain = b"", seed
    for (word,) in struct.iter_unpack("<I", plain):
        chain ^= word
        stored += struct.pack("<I", chain)
    return stored


seeds = {
    "empty": record(b"", 0x1234ABCD),
    "five": record(b"hello", 0x9E3779B9),
    "configuration": record(struct.pack("<HHII", 12, 1, 0, 2) + struct.pack("<II", 0, 0x101), 0x0BADF00D),
    "huge-length": record(b"", 0x55AA55AA, length=0xFFFFFFFD),
}

os.makedirs(out, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
