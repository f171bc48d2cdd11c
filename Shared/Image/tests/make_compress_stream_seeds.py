#!/usr/bin/env python3
"""Writes the seeds of fuzz_compress_stream: compressed CD data with its
compress index set, good and damaged, each with a few read ranges, laid out
as the target reads its input (u16 index-set length, the set, u8 range
count, ranges of u64 position and u32 length, then the lower stream)."""
import os
import struct
import zlib

out = os.path.join(os.path.dirname(__file__), "../../../fuzz/seeds/fuzz_compress_stream")
BLOCK = 102400


def index(origin, compress_start, lengths):
    offsets, total = [], 0
    for length in lengths:
        offsets.append(total)
        total += length
    size = (48 + 4 * len(lengths) + 15) // 16 * 16
    body = struct.pack("<IQQIQI", size, origin, origin + BLOCK * len(lengths), len(lengths),
                       compress_start, total) + bytes(12)
    body += b"".join(struct.pack("<I", o) for o in offsets)
    return body + bytes(size - len(body))


def index_set(*indexes):
    return struct.pack("<II", 32, len(indexes)) + bytes(24) + b"".join(indexes)


def stored(block):
    data = zlib.compress(block)
    return data + bytes(-len(data) % 4)


def seed(index_bytes, ranges, lower):
    head = struct.pack("<H", len(index_bytes)) + index_bytes + struct.pack("<B", len(ranges))
    return head + b"".join(struct.pack("<QI", p, n) for p, n in ranges) + lower


blocks = [bytes(BLOCK), bytes(range(256)) * (BLOCK // 256), b"image stream " * (BLOCK // 13) + b"x" * (BLOCK % 13)]
good = [stored(b) for b in blocks]
short = stored(b"short" * 200)
ranges = [(0, 10), (BLOCK - 10, 20), (10, 2 * BLOCK + 10), (3 * BLOCK - 5, 10)]

seeds = {
    "three-blocks": seed(index_set(index(0, 0, [len(b) for b in good])), ranges, b"".join(good)),
    "two-runs": seed(index_set(index(0, 0, [len(good[0])]), index(BLOCK, len(good[0]), [len(good[1]), len(good[2])])),
                     ranges, b"".join(good)),
    "short-block": seed(index_set(index(0, 0, [len(short)])), [(0, 100)], short),
    "huge-length": seed(index_set(index(0, 0, [8 << 20])), [(0, 100)], good[0]),
    "beyond-lower": seed(index_set(index(0, 0, [len(good[0]), 5000])), [(BLOCK, 10)], good[0]),
}

os.makedirs(out, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
