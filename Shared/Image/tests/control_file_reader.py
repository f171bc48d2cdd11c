#!/usr/bin/env python3
"""An independent reader of image control files, written from the format's
description: it walks the header chain, checks every header's magic, length
and CRC-32 (binascii.crc32), and prints the fields as key=value lines that
the C++ tests compare with what they wrote.

    control_file_reader.py FILE

Output: one line per field, keyed by the header's place in the chain
("1.record=passphrase"), then "headers=N", "end=OFFSET" (the byte behind the
last header) and "status=ok"; or "status=error ..." for a file it refuses.
"""
import binascii
import struct
import sys

HEADER_MAGIC = 0x447072BE
HEADER_TYPES = {0xF69C5282: "main", 0x7C22944F: "user", 0x4969FC28: "mountinfo"}
USER_MAGIC = 0xDCA279E1
USER_TYPES = {0x8D9041D3: "passphrase", 0x3929EF93: "publickey"}


class Refused(Exception):
    pass


def u32(data, at):
    return struct.unpack_from("<I", data, at)[0]


def cstring(field):
    return field.split(b"\0", 1)[0]


def check_header(data, offset):
    """The header at offset: its type name and its bytes."""
    if offset + 32 > len(data):
        raise Refused(f"header at {offset} runs past the file")
    magic, kind, length, crc, _next = struct.unpack_from("<5I", data, offset)
    if magic != HEADER_MAGIC:
        raise Refused(f"bad magic at {offset}")
    if not 32 <= length <= 65536 or offset + length > len(data):
        raise Refused(f"bad length {length} at {offset}")
    header = bytearray(data[offset:offset + length])
    header[12:16] = bytes(4)
    if binascii.crc32(bytes(header)) & 0xFFFFFFFF != crc:
        raise Refused(f"bad crc at {offset}")
    if kind not in HEADER_TYPES:
        raise Refused(f"unknown header type {kind:#x} at {offset}")
    return HEADER_TYPES[kind], data[offset:offset + length]


def main_fields(h):
    if len(h) < 256:
        raise Refused("short main header")
    version = h[32]
    if version not in (1, 2):
        raise Refused(f"main header version {version}")
    device, created = struct.unpack_from("<II", h, 36)
    files, cipher, mode = struct.unpack_from("<III", h, 172)
    fs_choice = u32(h, 200)
    size = struct.unpack_from("<Q", h, 208)[0]
    return {
        "version": version, "device": device, "time": created,
        "name": cstring(h[44:172]).hex(), "files": files, "cipher": cipher,
        "mode": mode, "iv": h[184:200].hex(), "fs": fs_choice, "size": size,
    }


def payload(h, fixed, field):
    if len(h) < fixed:
        raise Refused("short header")
    offset, length = struct.unpack_from("<II", h, field)
    if offset < fixed or offset + length > len(h):
        raise Refused("payload outside its header")
    return h[offset:offset + length]


def user_fields(h):
    record = payload(h, 60, 36)
    fields = {"flags": u32(h, 32), "payload_length": len(record)}
    if len(record) < 32:
        raise Refused("short user record")
    magic, kind, size, flags = struct.unpack_from("<4I", record, 0)
    if magic != USER_MAGIC or size > 0x8000 or size > len(record):
        raise Refused("bad user record")
    fields.update(record=USER_TYPES.get(kind, f"{kind:#x}"), record_size=size, user_flags=flags)
    if kind == 0x3929EF93:
        offset, n = struct.unpack_from("<II", record, 32)
        if size < 104 or offset < 104 or offset + n > size:
            raise Refused("bad public-key record")
        fields.update(key_id=record[40:72].hex(), key_check=record[72:88].hex(),
                      key_payload=record[offset:offset + n].hex())
    else:
        if size < 440:
            raise Refused("short passphrase record")
        block = record[288:440]
        fields.update(user_name=cstring(record[32:288]).hex(), wrapped_key=block[:128].hex(),
                      check_value=block[128:144].hex(),
                      iterations=struct.unpack_from("<H", block, 144)[0])
    return fields


FILE_DEVICE_TYPES = (0x897AAFBC, 0x236DC501)  # file disk, file CD-ROM image


def data_file_fields(blob):
    """A file disk's or CD image's data files, behind the device record (296
    bytes) and the file-device part (32): the set's own 40 bytes (u32 40, u32
    count, u64 stream length), then per file u32 size, u64 position, u64
    length, u16 name length (NUL included) and the name. A set it cannot
    take apart is reported as "datafiles=malformed"."""
    fields = {}
    at = 296 + 32
    if len(blob) < at + 40 or u32(blob, at) != 40:
        return {"datafiles": "malformed"}
    count = u32(blob, at + 4)
    fields["stream_length"] = struct.unpack_from("<Q", blob, at + 8)[0]
    at += 40
    for i in range(count):
        if at + 22 > len(blob):
            return {"datafiles": "malformed"}
        size, position, length, name_length = struct.unpack_from("<IQQH", blob, at)
        if size < 22 + name_length or at + size > len(blob):
            return {"datafiles": "malformed"}
        name = cstring(blob[at + 22:at + 22 + name_length])
        fields[f"datafile.{i}"] = f"{position},{length},{name.hex()}"
        at += size
    return fields


def mount_info_fields(h):
    blob = payload(h, 48, 32)
    fields = {"payload_length": len(blob)}
    if len(blob) >= 12:
        fields["device"] = u32(blob, 8)  # the device record's type
    if len(blob) >= 296:
        fields["control_file"] = cstring(blob[20:280]).hex()
    if fields.get("device") in FILE_DEVICE_TYPES:
        fields.update(data_file_fields(blob))
    return fields


def read(data):
    out = []
    offset, seen, index = 0, set(), 0
    while True:
        if offset in seen:
            raise Refused(f"chain comes back to {offset}")
        seen.add(offset)
        kind, h = check_header(data, offset)
        if index == 0 and kind != "main":
            raise Refused("first header is not a main header")
        fields = {"type": kind, "offset": offset, "length": len(h), "next": u32(h, 16)}
        fields.update({"main": main_fields, "user": user_fields, "mountinfo": mount_info_fields}[kind](h))
        out += [f"{index}.{key}={value}" for key, value in fields.items()]
        index += 1
        end = offset + len(h)
        offset = u32(h, 16)
        if offset == 0:
            return out + [f"headers={index}", f"end={end}"]


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    try:
        lines = read(data) + ["status=ok"]
    except Refused as refusal:
        lines = [f"status=error {refusal}"]
    print("\n".join(lines))


if __name__ == "__main__":
    main()
