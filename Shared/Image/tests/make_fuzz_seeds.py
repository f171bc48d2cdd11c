#!/usr/bin/env python3
"""Writes the seeds of fuzz_file_info_set: the data-file sets of the record
tests, good ones and each kind of refusal, laid out field by field."""
import os
import struct

out = os.path.join(os.path.dirname(__file__), "../../../fuzz/seeds/fuzz_file_info_set")


def entry(position, length, name):
    size = (22 + len(name) + 15) // 16 * 16
    body = struct.pack("<IQQH", size, position, length, len(name)) + name
    return body + bytes(size - len(body))


def file_set(count, total, *entries):
    return struct.pack("<IIQ", 40, count, total) + bytes(24) + b"".join(entries)


seeds = {
    "empty": file_set(0, 0),
    "one-file-72": file_set(1, 1000, entry(0, 1000, b"a.dat\0")),
    "two-files": file_set(2, 150, entry(0, 100, b"Z:\\img\\x.qd0\0"), entry(100, 50, b"x.qd1\0")),
    "trimmed": file_set(2, 1500, entry(0, 1000, b"d0\0"), entry(1000, 500, b"d1\0")),
    "cp936-path": file_set(1, 7, entry(0, 7, "Z:\\映像\\数据.qd0".encode("gbk") + b"\0")),
    "early-nul": file_set(1, 10, entry(0, 10, b"a.\0qd0\0")),
    "gap": file_set(2, 150, entry(0, 100, b"a\0"), entry(101, 50, b"b\0")),
    "huge-count": file_set(0xFFFFFFFF, 0, entry(0, 1, b"a\0")),
}

os.makedirs(out, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
