#!/usr/bin/env python3
"""Writes the seeds of fuzz_image_analyst: a selector byte, then the file. ISO
images of 17 sectors (cooked, and raw in mode 1, mode 2 form 1, form 2 and
with differing sub-headers), one that reports DVD size, and control files
taken from the seeds of fuzz_control_file."""
import os
import shutil
import struct

here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, "../../fuzz/seeds/fuzz_image_analyst")
control_seeds = os.path.join(here, "../../fuzz/seeds/fuzz_control_file")

ISO, QVT, OTHER = 0, 1, 2
EXTENDED = 4
SYNC = b"\x00" + b"\xff" * 10 + b"\x00"


def cooked_sectors(count=17):
    """Zero sectors with a primary volume descriptor in sector 16."""
    sectors = [bytes(2048)] * count
    sectors[16] = (b"\x01CD001\x01" + bytes(2041))
    return sectors


def raw(sectors, mode, submode=None, differing=False):
    image = b""
    for number, data in enumerate(sectors):
        frames = number + 150
        bcd = lambda v: v // 10 * 16 + v % 10
        sector = SYNC + bytes([bcd(frames // 4500), bcd(frames // 75 % 60), bcd(frames % 75), mode])
        if mode == 2:
            sector += bytes([0, 0, submode, 0]) + bytes([1 if differing else 0, 0, submode, 0])
        image += (sector + data).ljust(2352, b"\0")
    return image


def write(name, selector, body):
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes([selector]) + body)


os.makedirs(out, exist_ok=True)
write("cooked", ISO, b"".join(cooked_sectors()))
write("cooked-dvd", ISO | EXTENDED, struct.pack("<I", 358401 - 17) + b"".join(cooked_sectors()))
write("raw-mode1", ISO, raw(cooked_sectors(), 1))
write("raw-form1", ISO, raw(cooked_sectors(), 2, 0x08))
write("raw-form2", ISO, raw(cooked_sectors(), 2, 0x28))
write("raw-differing", ISO, raw(cooked_sectors(), 2, 0x08, differing=True))
write("other-extension", OTHER, b"".join(cooked_sectors()))
for name in ("memory-disk", "passphrase-image", "public-key-image"):
    with open(os.path.join(control_seeds, name), "rb") as f:
        write("control-" + name, QVT, f.read())
