#!/usr/bin/env python3
"""Writes the seeds of fuzz_control_file: control files laid out field by
field from the format (main header, passphrase and public-key user headers,
mount-info headers of a memory disk and a file disk), good ones and each kind
of damage the reader refuses."""
import binascii
import os
import struct

out = os.path.join(os.path.dirname(__file__), "../../../fuzz/seeds/fuzz_control_file")

MAIN, USER, MOUNT_INFO = 0xF69C5282, 0x7C22944F, 0x4969FC28
MEM_DISK, FILE_DISK = 0x1BA028E4, 0x897AAFBC


def header(kind, body, next_offset=0):
    """A header of the type with its fields behind the prefix, CRC sealed."""
    length = 32 + len(body)
    raw = bytearray(struct.pack("<5I", 0x447072BE, kind, length, 0, next_offset) + bytes(12) + body)
    struct.pack_into("<I", raw, 12, binascii.crc32(bytes(raw)) & 0xFFFFFFFF)
    return bytes(raw)


def main_header(device, cipher=0, mode=0, version=2, name=b"image"):
    body = struct.pack("<BB2xII", version, 0, device, 1609556645) + name.ljust(128, b"\0")
    body += struct.pack("<III", 1, cipher, mode) + bytes(range(16)) + struct.pack("<IIQ", 0, 0, 1 << 20)
    return body + bytes(40)


def passphrase_user(flags=4):
    record = struct.pack("<4I", 0xDCA279E1, 0x8D9041D3, 440, flags) + bytes(16)
    record += b"owner".ljust(256, b"\0") + bytes(range(128)) + bytes(16) + struct.pack("<H", 8) + bytes(6)
    return struct.pack("<III", 0, 60, len(record)) + bytes(16) + record


def public_key_user(n=64):
    record = struct.pack("<4I", 0xDCA279E1, 0x3929EF93, 104 + n, 2) + bytes(16)
    record += struct.pack("<II", 104, n) + b"\xA7" * 32 + bytes(16) + bytes(16) + bytes(range(n))
    return struct.pack("<III", 0, 60, len(record)) + bytes(16) + record


def device_record(kind, size):
    return struct.pack("<IIIQ", 296, 0x10000, kind, size) + b"Z:\\images\\image.qvt".ljust(260, b"\0") + bytes(16)


def mem_disk_blob():
    return device_record(MEM_DISK, 1 << 20) + struct.pack("<IB3xI", 32, 3, 2) + bytes(20)


def file_disk_blob():
    name = b"Z:\\images\\image.qd0\0"
    entry_size = (22 + len(name) + 15) // 16 * 16
    entry = struct.pack("<IQQH", entry_size, 0, 1 << 20, len(name)) + name
    entry += bytes(entry_size - len(entry))
    blob = device_record(FILE_DISK, 1 << 20) + struct.pack("<IIIIQ", 32, 3, 1, 512, 1 << 20) + bytes(8)
    blob += struct.pack("<IIQ", 40, 1, 1 << 20) + bytes(24) + entry
    return blob + struct.pack("<IB", 32, 0) + bytes(27)


def mount_info(blob, extra=0):
    return struct.pack("<II", 48, len(blob) + extra) + bytes(8) + blob + bytes(extra)


def chain(*bodies):
    """Headers back to back: (type, body) pairs."""
    offsets, at = [], 0
    for _, body in bodies:
        offsets.append(at)
        at += 32 + len(body)
    parts = []
    for i, (kind, body) in enumerate(bodies):
        parts.append(header(kind, body, offsets[i + 1] if i + 1 < len(bodies) else 0))
    return b"".join(parts)


plain = chain((MAIN, main_header(MEM_DISK)), (MOUNT_INFO, mount_info(mem_disk_blob())))
passphrase = chain((MAIN, main_header(FILE_DISK, 3, 1)), (USER, passphrase_user()), (USER, passphrase_user()),
                   (MOUNT_INFO, mount_info(file_disk_blob())))
public_key = chain((MAIN, main_header(FILE_DISK, 3, 1)), (USER, public_key_user()), (USER, public_key_user(256)),
                   (MOUNT_INFO, mount_info(file_disk_blob())))
cyclic = bytearray(plain)
second = 256
struct.pack_into("<I", cyclic, second + 16, second)
struct.pack_into("<I", cyclic, second + 12, 0)
struct.pack_into("<I", cyclic, second + 12,
                 binascii.crc32(bytes(cyclic[second:second + struct.unpack_from("<I", cyclic, second + 8)[0]])))

seeds = {
    "main-only": header(MAIN, main_header(MEM_DISK)),
    "memory-disk": plain,
    "passphrase-image": passphrase,
    "public-key-image": public_key,
    "padded-mount-info": chain((MAIN, main_header(MEM_DISK)), (MOUNT_INFO, mount_info(mem_disk_blob(), 16))),
    "old-tail": plain + passphrase[len(plain):],
    "version-3": header(MAIN, main_header(MEM_DISK, version=3)),
    "cyclic": bytes(cyclic),
    "truncated": passphrase[:700],
}

assert len(header(MAIN, main_header(MEM_DISK))) == 256

os.makedirs(out, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
