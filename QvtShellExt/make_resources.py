#!/usr/bin/env python3
"""Draws the shell extension's pictures at build time: the product item's
checked-state bitmap (14 x 13, 24-bit) and the image-file icon (32 x 32 and
16 x 16, 32-bit with its mask), written as C++ byte arrays; and, asked with
--png, the same icon as PNG files for the desktop's icon theme."""
import os
import struct
import sys
import zlib


def dib_header(width, height, bits, image_size):
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, image_size, 0, 0, 0, 0)


def checked_bitmap():
    width, height = 14, 13
    # A check mark, row 0 at the top.
    mark = {(2, 6), (3, 7), (4, 8), (5, 9), (6, 8), (7, 7), (8, 6), (9, 5), (10, 4), (11, 3)}
    stride = (width * 3 + 3) & ~3
    rows = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            on = (x, y) in mark or (x, y - 1) in mark
            row += bytes((0x20, 0x60, 0x20)) if on else bytes((0xFF, 0xFF, 0xFF))
        row += bytes(stride - len(row))
        rows.append(bytes(row))
    pixels = b"".join(reversed(rows))  # bottom-up
    return dib_header(width, height, 24, len(pixels)) + pixels


def icon_pixel(size, x, y):
    """A disc: a blue ring on transparent ground; (B, G, R, A)."""
    dx, dy = x - (size - 1) / 2, y - (size - 1) / 2
    r = (dx * dx + dy * dy) ** 0.5
    inside = r <= size / 2 - 1
    hole = r < size / 8
    return (0xC0, 0x70, 0x20, 0xFF) if inside and not hole else (0, 0, 0, 0)


def icon_image(size):
    pixels = bytearray()
    for y in reversed(range(size)):
        for x in range(size):
            pixels += bytes(icon_pixel(size, x, y))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytes(mask_stride * size)  # the alpha channel decides
    return dib_header(size, size * 2, 32, len(pixels)) + bytes(pixels) + mask


def icon_group(images):
    group = struct.pack("<HHH", 0, 1, len(images))
    for number, (size, data) in enumerate(images, 1):
        group += struct.pack("<BBBBHHIH", size % 256, size % 256, 0, 0, 1, 32, len(data), number)
    return group


def array(name, data):
    body = ",".join(str(b) for b in data)
    return f"const unsigned char {name}[] = {{{body}}};\n"


def icon_png(size):
    """The same icon as a PNG (RGBA, rows top down), for the desktop's icon theme."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = bytearray()
    for y in range(size):
        raw.append(0)  # no filter
        for x in range(size):
            b, g, r, a = icon_pixel(size, x, y)
            raw += bytes((r, g, b, a))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + \
        chunk(b"IEND", b"")


def main():
    # make_resources.py OUT.inc [--png SIZE FILE]...
    for i in range(2, len(sys.argv), 3):
        if sys.argv[i] != "--png":
            sys.exit("usage: make_resources.py OUT.inc [--png SIZE FILE]...")
        os.makedirs(os.path.dirname(sys.argv[i + 2]), exist_ok=True)
        with open(sys.argv[i + 2], "wb") as out:
            out.write(icon_png(int(sys.argv[i + 1])))
    icons = [(32, icon_image(32)), (16, icon_image(16))]
    with open(sys.argv[1], "w") as out:
        out.write(array("kCheckedBitmap", checked_bitmap()))
        out.write(array("kIcon32", icons[0][1]))
        out.write(array("kIcon16", icons[1][1]))
        out.write(array("kImageIconGroup", icon_group(icons)))


main()
