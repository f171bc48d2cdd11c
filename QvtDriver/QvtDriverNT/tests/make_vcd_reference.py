#!/usr/bin/env python3
"""Makes a reference Mode 2 disc for the CD medium's tests: writes a tiny
MPEG-1 program stream (one video stream of three intra pictures in packs of
2324 bytes), lets vcdxgen describe a VideoCD of it and vcdxbuild write that
disc as a raw MODE2/2352 image. Usage: make_vcd_reference.py OUTDIR; the
image is OUTDIR/videocd.bin (form 1 sectors for the file system, form 2 for
the MPEG track)."""
import os
import struct
import subprocess
import sys

PACK_SIZE = 2324
MUX_RATE = 3528  # units of 50 bytes/s: 1411200 bit/s, a VideoCD's rate


def pack_header(scr):
    scr_bits = ((0b0010 << 36) | (((scr >> 30) & 7) << 33) | (1 << 32) | (((scr >> 15) & 0x7FFF) << 17)
                | (1 << 16) | ((scr & 0x7FFF) << 1) | 1)
    return (b"\x00\x00\x01\xba" + scr_bits.to_bytes(5, "big")
            + ((1 << 23) | (MUX_RATE << 1) | 1).to_bytes(3, "big"))


def system_header():
    body = ((1 << 23) | (MUX_RATE << 1) | 1).to_bytes(3, "big")  # rate bound
    body += bytes([0b00000011,   # no audio streams, fixed bit rate, constrained
                   0b11100001,   # audio and video locked, one video stream
                   0xFF,
                   0xE0, 0b11100000, 46])  # stream E0: a 46 KiB buffer
    return b"\x00\x00\x01\xbb" + struct.pack(">H", len(body)) + body


def video_stream():
    es = b"\x00\x00\x01\xb3"  # sequence header: 352 x 240, 4:3, 29.97 frames/s
    es += bytes([352 >> 4, ((352 & 15) << 4) | (240 >> 8), 240 & 0xFF, (1 << 4) | 4])
    bit_rate, vbv_size = 2875, 20  # 1150000 bit/s, in units of 400
    es += ((bit_rate << 14) | (1 << 13) | (vbv_size << 3)).to_bytes(4, "big")
    for _ in range(3):
        es += b"\x00\x00\x01\xb8" + bytes([0x00, 0x08, 0x00, 0x40])  # closed GOP
        es += b"\x00\x00\x01\x00" + ((1 << 19) | (0xFFFF << 3)).to_bytes(4, "big")  # I picture
        for row in range(1, 16):
            es += b"\x00\x00\x01" + bytes([row]) + bytes([0x10 | (row & 7)]) * 300
    return es + b"\x00\x00\x01\xb7"


def program_stream():
    es, out, at, scr = video_stream(), b"", 0, 0
    while at < len(es):
        pack = pack_header(scr) + (system_header() if at == 0 else b"")
        last_room = PACK_SIZE - len(pack) - 7 - 4
        chunk = es[at:at + PACK_SIZE - len(pack) - 7]
        end = at + len(chunk) >= len(es) and len(chunk) <= last_room
        at += len(chunk)
        payload = b"\x0f" + chunk  # no time stamps
        pack += b"\x00\x00\x01\xe0" + struct.pack(">H", len(payload)) + payload
        room = PACK_SIZE - len(pack) - (4 if end else 0)
        if room >= 6:
            pack += b"\x00\x00\x01\xbe" + struct.pack(">H", room - 6) + b"\xff" * (room - 6)
        out += pack + (b"\x00\x00\x01\xb9" if end else b"")
        scr += 1200
    return out


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "tiny.mpg"), "wb") as f:
        f.write(program_stream())
    quiet = dict(cwd=out, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["vcdxgen", "-t", "vcd2", "tiny.mpg"], **quiet)
    subprocess.run(["vcdxbuild", "videocd.xml"], **quiet)


if __name__ == "__main__":
    main()
