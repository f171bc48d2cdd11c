#!/usr/bin/env python3
"""Writes the seeds of fuzz_driver_chain: one image of each kind as the
target takes it (flags, blob, control file, data file), laid out field by
field from the record tables; the compressed CD's index set lies in its
control file, where the CD record says."""
import os
import random
import struct
import zlib

here = os.path.dirname(__file__)
out_dir = os.path.join(here, "../../../fuzz/seeds/fuzz_driver_chain")

MEM_DISK, FILE_DISK, FILE_CDROM = 0x1BA028E4, 0x897AAFBC, 0x236DC501
BLOCK = 102400
PATH = b"Z:\\images\\image.qvt"


def pad16(record):
    return record + bytes(-len(record) % 16)


def device(kind, size):
    return struct.pack("<IIIQ", 296, 0x10000, kind, size) + PATH + bytes(260 - len(PATH)) + bytes(16)


def file_device(cipher, mode, length, sizes):
    out = struct.pack("<IIIIQ", 32, cipher, mode, 512, length) + bytes(8)
    out += struct.pack("<IIQ", 40, len(sizes), sum(sizes)) + bytes(24)
    position = 0
    for i, size in enumerate(sizes):
        name = b"image.00%d\0" % i
        out += pad16(struct.pack("<IQQH", (22 + len(name) + 15) // 16 * 16, position, size, len(name)) + name)
        position += size
    return out


def entity(point, mode=0, bps=0, start=0, end=0):
    return (struct.pack("<HBBB7BHH", 64, 0x14, point, 0, 0, 0, 0, 0, 1, 0, 0, mode, bps) + bytes(16)
            + struct.pack("<IIIIQ", start, end, start, end, 0) + bytes(8))


def session_set(sectors):
    entities = [entity(0xA0), entity(0xA1), entity(0xA2), entity(1, 0x42, 2048, 0, sectors)]
    session = struct.pack("<IBxHIIQ", 32, 1, len(entities), 0, sectors, 0xFFFFFFFF) + bytes(8) + b"".join(entities)
    return struct.pack("<IB", 48, 1) + bytes(43) + session + struct.pack("<II", 16, 0) + bytes(8)


def cd_record(compress, uncompressed, index_offset=0, index_size=0):
    return struct.pack("<IIIIQIIB", 48, compress, 5 if compress else 0, BLOCK, uncompressed, index_offset,
                       index_size, 0) + bytes(15)


def index_set(lengths):
    offsets, total = [], 0
    for n in lengths:
        offsets.append(total)
        total += n
    index = pad16(struct.pack("<IQQIQI", (48 + 4 * len(lengths) + 15) // 16 * 16, 0, BLOCK * len(lengths),
                              len(lengths), 0, total) + bytes(12) + struct.pack(f"<{len(offsets)}I", *offsets))
    return struct.pack("<II", 32, 1) + bytes(24) + index


def seed(blob, control=b"", data=b"", key=False):
    return bytes([1 if key else 0]) + struct.pack("<H", len(blob)) + blob + struct.pack("<H", len(control)) \
        + control + data


rng = random.Random(7)
disk = bytes(rng.randrange(256) for _ in range(8192))
iso = bytes(rng.randrange(256) for _ in range(8 * 2048))

# Two blocks of text-like CD data, each deflated and padded to 4 bytes.
words = [b"sector ", b"image ", b"stream ", b"block ", b"track "]
text = b"".join(rng.choice(words) for _ in range(60000))[:2 * BLOCK]
stored = [zlib.compress(text[i:i + BLOCK], 9) for i in range(0, len(text), BLOCK)]
stored = [s + bytes(-len(s) % 4) for s in stored]
compressed = b"".join(stored)
index = index_set([len(s) for s in stored])
control_head = bytes(64)
sectors = len(text) // 2048

seeds = {
    "mem-disk-fat12": seed(device(MEM_DISK, 2 << 20) + struct.pack("<IB3xI", 32, 2, 1) + bytes(20)),
    "mem-disk-paged": seed(device(MEM_DISK, 1 << 20) + struct.pack("<IB3xI", 32, 1, 0) + bytes(20)),
    "file-disk": seed(device(FILE_DISK, len(disk)) + file_device(0, 0, len(disk), [4096, 4096])
                      + struct.pack("<IB", 32, 0) + bytes(27), data=disk[:4096]),
    "file-disk-aes": seed(device(FILE_DISK, len(disk)) + file_device(3, 1, len(disk), [len(disk)])
                          + struct.pack("<IB", 32, 1) + bytes(27), data=disk, key=True),
    "iso": seed(device(FILE_CDROM, len(iso)) + file_device(0, 0, len(iso), [len(iso)])
                + cd_record(0, len(iso)) + session_set(len(iso) // 2048), data=iso),
    "compressed-cd": seed(device(FILE_CDROM, len(text)) + file_device(0, 0, len(compressed), [len(compressed)])
                          + cd_record(1, len(text), len(control_head), len(index)) + session_set(sectors),
                          control=control_head + index, data=compressed),
}

os.makedirs(out_dir, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(out_dir, name), "wb") as f:
        f.write(data)
