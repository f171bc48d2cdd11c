#!/usr/bin/env python3
"""Writes the seeds of fuzz_mount_info and fuzz_compress_index_set: the
mount-info blobs of the record tests, good ones and each kind of refusal,
laid out field by field from the record tables."""
import os
import struct

here = os.path.dirname(__file__)
seed_root = os.path.join(here, "../../../fuzz/seeds")

MEM_DISK, FILE_DISK, FILE_CDROM = 0x1BA028E4, 0x897AAFBC, 0x236DC501
BLOCK = 102400


def pad16(record):
    return record + bytes(-len(record) % 16)


def device(kind, size, path=b"Z:\\images\\disk.qvt"):
    return struct.pack("<IIIQ", 296, 0x10000, kind, size) + path + bytes(260 - len(path)) + bytes(16)


def mem_disk(flags, choice):
    return struct.pack("<IB3xI", 32, flags, choice) + bytes(20)


def file_device(cipher, mode, length, files):
    total = sum(n for n, _ in files)
    out = struct.pack("<IIIIQ", 32, cipher, mode, 512, length) + bytes(8)
    out += struct.pack("<IIQ", 40, len(files), total) + bytes(24)
    position = 0
    for length_, name in files:
        name += b"\0"
        size = (22 + len(name) + 15) // 16 * 16
        out += pad16(struct.pack("<IQQH", size, position, length_, len(name)) + name)
        position += length_
    return out


def file_disk(flags):
    return struct.pack("<IB", 32, flags) + bytes(27)


def cd_record(compress=0, level=0, uncompressed=0, index_offset=0, index_size=0, dvd=0):
    return struct.pack("<IIIIQIIB", 48, compress, level, BLOCK, uncompressed, index_offset, index_size, dvd) + bytes(15)


def entity(point, mode=0, bps=0, pmsf=(0, 0, 0), start=0, end=0, position=0):
    return (struct.pack("<HBBB7BHH", 64, 0x14, point, 0, 0, 0, 0, 0, *pmsf, mode, bps) + bytes(16)
            + struct.pack("<IIIIQ", start, end, start, end, position) + bytes(8))


def msf(lba):
    frames = lba + 150
    return frames // 4500, frames // 75 % 60, frames % 75


def cd_text(packs=()):
    return pad16(struct.pack("<II", (8 + 18 * len(packs) + 15) // 16 * 16, len(packs)) + b"".join(packs))


def session(number, end, entities):
    return struct.pack("<IBxHIIQ", 32, number, len(entities), 0, end, 0xFFFFFFFF) + bytes(8) + b"".join(entities)


def iso_session(number, start, sectors, position=0):
    return session(number, start + sectors, [
        entity(0xA0, pmsf=(1, 0, 0)), entity(0xA1, pmsf=(1, 0, 0)), entity(0xA2, pmsf=msf(start + sectors)),
        entity(1, 0x42, 2048, msf(start), start, start + sectors, position)])


def session_set(sessions, text=cd_text()):
    return struct.pack("<IB", 48, len(sessions)) + bytes(43) + b"".join(sessions) + text


def index_set(runs):
    out = struct.pack("<II", 32, len(runs)) + bytes(24)
    start = compress_start = 0
    for lengths in runs:
        offsets, total = [], 0
        for n in lengths:
            offsets.append(total)
            total += n
        end = start + BLOCK * len(lengths)
        out += pad16(struct.pack("<IQQIQI", (48 + 4 * len(lengths) + 15) // 16 * 16, start, end, len(lengths),
                                 compress_start, total) + bytes(12) + struct.pack(f"<{len(offsets)}I", *offsets))
        start, compress_start = end, compress_start + total
    return out


def cd(sessions_, compress_runs=None, dvd=False, text=cd_text(), sectors=1000):
    files = [(sectors * 2048, b"d.iso")]
    head = device(FILE_CDROM, sectors * 2048) + file_device(0, 0, sectors * 2048, files)
    tail = session_set(sessions_, text) + (struct.pack("<I", 16) + bytes(12) if dvd else b"")
    if compress_runs is None:
        return head + cd_record(uncompressed=sectors * 2048, dvd=int(dvd)) + tail
    index = index_set(compress_runs)
    blob_size = len(head) + 48 + len(tail) + len(index)
    record = cd_record(1, 3, sectors * 2048, 1000 + blob_size - len(index), len(index), int(dvd))
    return head + record + tail + index


runs = [[4000 + 4 * i for i in range(20)]]
mount_info_seeds = {
    "mem-disk-64mib": device(MEM_DISK, 64 << 20) + mem_disk(3, 2),
    "mem-disk-plain": device(MEM_DISK, 1 << 20, b"") + mem_disk(0, 0),
    "file-disk-432": device(FILE_DISK, 10 << 20) + file_device(3, 2, 10 << 20, [(10 << 20, b"a.dat")]) + file_disk(0),
    "file-disk-two-files": device(FILE_DISK, 3 << 20) + file_device(0, 0, 3 << 20,
                                                                    [(2 << 20, b"x.qd0"), (1 << 20, b"x.qd1")]) + file_disk(1),
    "iso-cd": cd([iso_session(1, 0, 1000)]),
    "compressed-dvd": cd([iso_session(1, 0, 1000)], runs, dvd=True),
    "two-sessions-cd-text": cd([iso_session(1, 0, 1000), iso_session(2, 12000, 500, 2048000)],
                               text=cd_text([bytes(range(18)), bytes(range(18, 36))])),
    "two-indexes": cd([iso_session(1, 0, 1000)], [[0x7FFF8000, 0x7FFF8000], [4000, 8]]),
    "version-10001": device(MEM_DISK, 64 << 20).replace(struct.pack("<I", 0x10000), struct.pack("<I", 0x10001), 1)
                     + mem_disk(3, 2),
    "dvd-byte-without-record": cd([iso_session(1, 0, 1000)])[:432] + b"\x01" + cd([iso_session(1, 0, 1000)])[433:],
}
index_seeds = {
    "three-blocks": struct.pack("<I", BLOCK) + index_set([[1000, 2000, 500]]),
    "twenty-blocks": struct.pack("<I", BLOCK) + index_set(runs),
    "two-indexes": struct.pack("<I", BLOCK) + index_set([[0x7FFF8000, 0x7FFF8000], [4000, 8]]),
    "small-blocks": struct.pack("<I", 2048) + index_set([[16, 32, 48, 64], [4]]),
    "empty": struct.pack("<I", BLOCK) + index_set([]),
    "wrapping-count": struct.pack("<I", BLOCK) + struct.pack("<II", 32, 1) + bytes(24)
                      + struct.pack("<IQQIQI", 48, 0, BLOCK, 0x40000000, 0, 100) + bytes(12),
}

for target, seeds in (("fuzz_mount_info", mount_info_seeds), ("fuzz_compress_index_set", index_seeds)):
    out = os.path.join(seed_root, target)
    os.makedirs(out, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
