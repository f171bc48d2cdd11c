#!/usr/bin/env python3
"""An independent reader and writer of FS archives, written from the format's
description with Python's zlib, binascii and the cryptography package (AES),
and the key-encryption key reference of the cipher tests.

    fsarchive_ref.py write MANIFEST ARCHIVE [MANIFEST ARCHIVE ...] [--fields FILE]
        Writes the archive each JSON manifest describes (see Manifest below);
        --fields lists every header's offset and fields of the first, one
        "key value" a line, in the keys that read gives. One run writes many
        archives at the cost of one start of Python.
    fsarchive_ref.py selftest
        Shows that the reader refuses what the writer makes once any header
        field, the checksum, a member's data or the file's length changes.
    fsarchive_ref.py read ARCHIVE --passphrase HEX [--layout 1|2]
                     [--stub-length S] [--members DIR] [--json FILE]
                     [--expect FILE]
        Reads the archive strictly (any deviation from what a writer makes is
        an error: reserved bytes, links exactly at each data end, the zlib
        stream ending exactly at the stored size, sizes, CRC-32, placement),
        writes each member's bytes to DIR/<index> and the headers as JSON;
        --expect names a JSON object of flat keys that must all match. Without
        --layout the layout is told apart as the extractor's callers would:
        stand-alone when offset 0 holds a valid main header with the main
        magic, else appended.

Exit status 0 on success; 1 with a message on stderr for any deviation.

Manifest (JSON): {"layout": 1 or 2, "stub": path of the program the archive
is appended to (layout 2), "passphrase": hex, "key": hex (32 bytes), "iv":
hex (16 bytes), "count": iteration count, "flags": 0 or 1, "members": [{"name":
hex, "data": hex or "source": path, "datetime": n, "attributes": n,
"trailer": hex}, ...] (none: an archive without members, whose extended
header links to 0), "mutations": [...]}. A trailer (for damaged archives)
follows the member's zlib stream and counts in its stored size. A mutation changes the archive after it is laid out:
{"header": "main" | "extended" | "member.N", "offset": o, "size": 1|2|4|8,
"value": v, "checksum": "fresh" | "stale"} sets a field (then recomputes the
header's checksum or keeps the old one); {"truncate": n} cuts the file to n
bytes; {"append": hex} adds bytes at its end.
"""
import argparse
import binascii
import json
import os
import pathlib
import struct
import sys
import zlib

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[3] / "Shared" / "Cipher" / "tests"))
from key_encryption_key_reference import derive  # noqa: E402

MAIN_MAGIC = 0xF0C05A11
EXTENDED_MAGIC = 0x22D513E2
MEMBER_MAGIC = 0xF8B7CC48
MAIN_LENGTH = 212
EXTENDED_LENGTH = 44
MEMBER_FIXED = 64
SECTOR = 512
BLOCK = 16
FILLER = 512
KEY_SIZE = 32
AES_ID = 3
MODE_FIELD = 2
ALGORITHM = 1
LEVEL = 3
ZLIB_LEVEL = 6  # level 3 of the system's scale is zlib's default
DIRECTORY = 0x10


class FormatError(Exception):
    pass


def fail(message):
    raise FormatError(message)


def checksum(header):
    """CRC-16/GSM over the header with the checksum field taken as zero."""
    return binascii.crc_hqx(header[:8] + b"\0\0" + header[10:], 0) ^ 0xFFFF


def with_checksum(header):
    header = bytearray(header)
    header[8:10] = struct.pack("<H", checksum(header))
    return header


def aes(key):
    return Cipher(algorithms.AES(key), modes.ECB())


def encrypt(key, data):
    e = aes(key).encryptor()
    return e.update(bytes(data)) + e.finalize()


def decrypt(key, data):
    d = aes(key).decryptor()
    return d.update(bytes(data)) + d.finalize()


def round_up(n, unit):
    return (n + unit - 1) // unit * unit


def prefix(length, magic, link):
    return struct.pack("<IIHHQ12x", length, magic, 0, 0, link)


# Writing.

def wrap_key(passphrase, key, iv, count):
    kek = derive(passphrase, iv, KEY_SIZE, BLOCK, count)
    block = encrypt(kek, key) + bytes(128 - KEY_SIZE)
    block += encrypt(kek, kek[:BLOCK]) + struct.pack("<H", count) + bytes(6)
    assert len(block) == 152
    return block


def main_header(link, iv, key_block):
    header = prefix(MAIN_LENGTH, MAIN_MAGIC, link)
    header += struct.pack("<III", 1, AES_ID, MODE_FIELD) + iv + key_block
    assert len(header) == MAIN_LENGTH
    return bytearray(header)


def extended_header(link, flags):
    header = prefix(EXTENDED_LENGTH, EXTENDED_MAGIC, link)
    return bytearray(header + struct.pack("<III", flags, ALGORITHM, LEVEL))


def member_header(name, link, size, stored, datetime, attributes, crc):
    length = MEMBER_FIXED + len(name) + 1
    header = prefix(length, MEMBER_MAGIC, link)
    header += struct.pack("<IQQIII", 0, size, stored, datetime, attributes, crc) + name + b"\0"
    assert len(header) == length
    return bytearray(header)


def placement(layout, start):
    """(extended header offset, main header offset before the region's end
    is known); the appended main header goes at max(S + 512, region end)."""
    if layout == 1:
        return start + FILLER, start
    return round_up(start, BLOCK), None


def member_data(member):
    if "data" in member:
        return bytes.fromhex(member["data"])
    if "source" in member:
        return pathlib.Path(member["source"]).read_bytes()
    return b""


def write(manifest, archive_path, fields_path):
    layout = manifest["layout"]
    stub = pathlib.Path(manifest["stub"]).read_bytes() if layout == 2 else b""
    passphrase = bytes.fromhex(manifest["passphrase"])
    key = bytes.fromhex(manifest["key"])
    iv = bytes.fromhex(manifest["iv"])
    count = manifest.get("count", 10000)
    start = len(stub)
    extended_at, main_at = placement(layout, start)

    # The plain region: the extended header, then each member header and its
    # data, each header at the previous data's end.
    headers = {}
    members = manifest["members"]
    position = extended_at + EXTENDED_LENGTH
    laid_out = []
    for index, member in enumerate(members):
        name = bytes.fromhex(member["name"])
        attributes = member.get("attributes", 0)
        data = b"" if attributes & DIRECTORY else member_data(member)
        stored = zlib.compress(data, ZLIB_LEVEL) if data else b""
        stored += bytes.fromhex(member.get("trailer", ""))
        length = MEMBER_FIXED + len(name) + 1
        laid_out.append((position, name, data, stored, member, attributes))
        position += length + len(stored)
    region_end = position

    # Without members the extended header's link is 0.
    first_member = extended_at + EXTENDED_LENGTH if laid_out else 0
    region = bytearray(extended_header(first_member, manifest.get("flags", 0)))
    headers["extended"] = (extended_at, region[:EXTENDED_LENGTH])
    for index, (at, name, data, stored, member, attributes) in enumerate(laid_out):
        link = laid_out[index + 1][0] if index + 1 < len(laid_out) else 0
        header = member_header(name, link, len(data), len(stored), member.get("datetime", 0), attributes,
                               zlib.crc32(data) if data else 0)
        headers[f"members.{index}"] = (at, header)
        region += header + stored

    sectors_end = round_up(region_end, SECTOR)
    if main_at is None:
        main_at = max(start + FILLER, sectors_end)
    headers["main"] = (main_at, main_header(extended_at, iv, wrap_key(passphrase, key, iv, count)))

    # Fresh checksums, then the mutations of header fields.
    for at, header in headers.values():
        header[:] = with_checksum(header)
    for mutation in manifest.get("mutations", []):
        if "header" in mutation:
            at, header = headers[mutation["header"]]
            formats = {1: "<B", 2: "<H", 4: "<I", 8: "<Q"}
            struct.pack_into(formats[mutation["size"]], header, mutation["offset"], mutation["value"])
            if mutation.get("checksum", "fresh") == "fresh":
                header[:] = with_checksum(header)

    # The file: the program, the filler, the encrypted region in whole
    # blocks from the extended header to its last sector's end (zeros after
    # the data), then the main header in plain text.
    plain = bytearray()
    for name in ["extended"] + [f"members.{i}" for i in range(len(laid_out))]:
        at, header = headers[name]
        plain += header
        if name != "extended":
            plain += laid_out[int(name.split(".")[1])][3]
    assert len(plain) == region_end - extended_at
    plain += bytes(sectors_end - region_end)
    image = bytearray(stub) + bytearray(FILLER)
    if len(image) < sectors_end:
        image += bytes(sectors_end - len(image))
    image[extended_at:sectors_end] = encrypt(key, plain)
    at, header = headers["main"]
    if len(image) < at + MAIN_LENGTH:
        image += bytes(at + MAIN_LENGTH - len(image))
    image[at:at + MAIN_LENGTH] = header

    for mutation in manifest.get("mutations", []):
        if "truncate" in mutation:
            del image[mutation["truncate"]:]
        if "append" in mutation:
            image += bytes.fromhex(mutation["append"])
    pathlib.Path(archive_path).write_bytes(image)

    if fields_path:
        lines = [f"layout {layout}", f"key {key.hex()}", f"stub_length {start}"]
        for name, (at, header) in headers.items():
            for field, value in flatten({name: header_fields(name, header, at)}).items():
                lines.append(f"{field} {value}")
        pathlib.Path(fields_path).write_text("\n".join(lines) + "\n")


# Reading.

def header_fields(kind, header, at):
    length, magic, check, reserved, link = struct.unpack_from("<IIHHQ", header)
    fields = {"offset": at, "length": length, "magic": magic, "checksum": check, "link": link}
    if kind == "main":
        version, cipher, mode = struct.unpack_from("<III", header, 32)
        fields.update(version=version, cipher=cipher, mode=mode, iv=bytes(header[44:60]).hex(),
                      count=struct.unpack_from("<H", header, 60 + 144)[0],
                      key_block=bytes(header[60:212]).hex())
    elif kind == "extended":
        flags, algorithm, level = struct.unpack_from("<III", header, 32)
        fields.update(flags=flags, algorithm=algorithm, level=level)
    else:
        _, size, stored, datetime, attributes, crc = struct.unpack_from("<IQQIII", header, 32)
        fields.update(name=bytes(header[64:length - 1]).hex(), size=size, stored=stored,
                      datetime=datetime, attributes=attributes, crc=crc)
    return fields


def flatten(tree, into=None, path=""):
    into = {} if into is None else into
    if isinstance(tree, dict):
        for key, value in tree.items():
            flatten(value, into, f"{path}.{key}" if path else str(key))
    elif isinstance(tree, list):
        for index, value in enumerate(tree):
            flatten(value, into, f"{path}.{index}")
    else:
        into[path] = tree
    return into


def check_prefix(what, header, magic, length):
    got_length, got_magic, check, reserved, link = struct.unpack_from("<IIHHQ", header)
    if got_length != length:
        fail(f"{what}: length {got_length}, expected {length}")
    if got_magic != magic:
        fail(f"{what}: magic {got_magic:08x}")
    if check != checksum(header):
        fail(f"{what}: checksum {check:04x}, computed {checksum(header):04x}")
    if reserved != 0 or any(header[20:32]):
        fail(f"{what}: reserved prefix bytes are not zero")
    if link >> 32:
        fail(f"{what}: link {link:#x} is not below 4 GiB")
    return link


def valid_main_header_at(image, at):
    header = image[at:at + MAIN_LENGTH]
    if len(header) != MAIN_LENGTH:
        return False
    length, magic, check = struct.unpack_from("<IIH", header)
    return (length == MAIN_LENGTH and magic == MAIN_MAGIC and check == checksum(header)
            and struct.unpack_from("<I", header, 32)[0] == 1)


def read(image, passphrase, layout=None, stub_length=None):
    if layout is None:
        layout = 1 if valid_main_header_at(image, 0) else 2
    if len(image) < MAIN_LENGTH:
        fail("file too short for a main header")
    main_at = 0 if layout == 1 else len(image) - MAIN_LENGTH
    main = image[main_at:main_at + MAIN_LENGTH]
    extended_at = check_prefix("main header", main, MAIN_MAGIC, MAIN_LENGTH)
    version, cipher, mode = struct.unpack_from("<III", main, 32)
    if version != 1:
        fail(f"main header: version {version}")
    if cipher != AES_ID or mode != MODE_FIELD:
        fail(f"main header: cipher {cipher}, mode field {mode}")
    iv = bytes(main[44:60])
    block = bytes(main[60:212])
    if any(block[KEY_SIZE:128]) or any(block[146:]):
        fail("key block: reserved bytes are not zero")
    count = struct.unpack_from("<H", block, 144)[0]
    kek = derive(passphrase, iv, KEY_SIZE, BLOCK, count)
    if encrypt(kek, kek[:BLOCK]) != block[128:144]:
        fail("wrong passphrase: the check value differs")
    key = decrypt(kek, block[:KEY_SIZE])

    # Placement of the extended header.
    if layout == 1:
        if main_at != 0 or extended_at != FILLER:
            fail(f"stand-alone: extended header at {extended_at}")
    elif extended_at % BLOCK:
        fail(f"appended: extended header at {extended_at}, not on a cipher block")
    elif stub_length is not None and extended_at != round_up(stub_length, BLOCK):
        fail(f"appended: extended header at {extended_at}, program ends at {stub_length}")

    def plain(at, count):
        """The plain text of `count` bytes at `at`, decrypted in whole blocks."""
        first = at - at % BLOCK
        last = round_up(at + count, BLOCK)
        if last > len(image):
            fail(f"bytes {at} to {at + count} run past the file's end")
        return decrypt(key, image[first:last])[at - first:at - first + count]

    extended = plain(extended_at, EXTENDED_LENGTH)
    first_member = check_prefix("extended header", extended, EXTENDED_MAGIC, EXTENDED_LENGTH)
    flags, algorithm, level = struct.unpack_from("<III", extended, 32)
    if flags & ~1 or algorithm != ALGORITHM or level != LEVEL:
        fail(f"extended header: flags {flags}, algorithm {algorithm}, level {level}")
    if first_member not in (0, extended_at + EXTENDED_LENGTH):
        fail(f"extended header: first member at {first_member}")

    result = {"layout": layout, "key": key.hex(),
              "main": header_fields("main", main, main_at),
              "extended": header_fields("extended", extended, extended_at), "members": []}
    contents = []
    # A link of 0: an archive without members.
    at = first_member
    region_end = extended_at + EXTENDED_LENGTH
    while at != 0:
        if layout == 2 and at + MEMBER_FIXED > main_at:
            fail(f"member header at {at} runs into the main header")
        fixed = plain(at, MEMBER_FIXED)
        length = struct.unpack_from("<I", fixed)[0]
        if not MEMBER_FIXED + 1 <= length <= 65536:
            fail(f"member at {at}: length {length}")
        header = plain(at, length)
        index = len(result["members"])
        link = check_prefix(f"member {index}", header, MEMBER_MAGIC, length)
        reserved, size, stored, datetime, attributes, crc = struct.unpack_from("<IQQIII", header, 32)
        name = header[64:length - 1]
        if header[length - 1] != 0 or b"\0" in name:
            fail(f"member {index}: name is not exactly one NUL-terminated text")
        if reserved:
            fail(f"member {index}: reserved field {reserved}")
        data_at = at + length
        if attributes & DIRECTORY:
            if size or stored or crc:
                fail(f"member {index}: a folder with data")
            data = b""
        elif size == 0:
            if stored or crc:
                fail(f"member {index}: an empty file with stored bytes or a CRC")
            data = b""
        else:
            if stored == 0:
                fail(f"member {index}: {size} bytes and nothing stored")
            inflater = zlib.decompressobj()
            try:
                data = inflater.decompress(plain(data_at, stored))
            except zlib.error as error:
                fail(f"member {index}: {error}")
            if not inflater.eof or inflater.unused_data:
                fail(f"member {index}: the zlib stream does not end at the stored size")
            if len(data) != size:
                fail(f"member {index}: {len(data)} bytes, header says {size}")
            if zlib.crc32(data) != crc:
                fail(f"member {index}: CRC-32 {zlib.crc32(data):08x}, header says {crc:08x}")
        region_end = data_at + stored
        if link not in (0, region_end):
            fail(f"member {index}: next member at {link}, data ends at {region_end}")
        result["members"].append(header_fields("member", header, at))
        contents.append(data)
        at = link

    # A stand-alone archive ends with its last encrypted sector. The appended
    # main header lies at the larger of S + 512 and that sector's end; without
    # the program's length S, S lies in the cipher block before the extended
    # header.
    sectors_end = round_up(region_end, SECTOR)
    if layout == 1 and len(image) != sectors_end:
        fail(f"stand-alone: {len(image)} bytes, the encrypted region ends at {sectors_end}")
    if layout == 2:
        starts = [stub_length] if stub_length is not None else range(max(0, extended_at - BLOCK + 1),
                                                                         extended_at + 1)
        if not any(main_at == max(start + FILLER, sectors_end) for start in starts):
            fail(f"appended: main header at {main_at}, region ends at {region_end}")
    return result, contents


def selftest():
    import tempfile
    with tempfile.TemporaryDirectory() as folder:
        stub = pathlib.Path(folder, "stub")
        stub.write_bytes(b"\x7fELF" + bytes(range(256)) * 273)
        manifest = {"layout": 2, "stub": str(stub), "passphrase": b"pw".hex(), "key": "5a" * 32,
                    "iv": "a5" * 16, "count": 7, "members": [
                        {"name": b"a".hex(), "data": (b"text " * 3000).hex(), "datetime": 9},
                        {"name": b"d".hex(), "attributes": DIRECTORY},
                        {"name": b"e".hex(), "data": ""}]}
        archive = pathlib.Path(folder, "archive")

        def attempt(mutations, passphrase=b"pw", layout=2, stub_length=len(stub.read_bytes())):
            write(dict(manifest, layout=layout, mutations=mutations), archive, None)
            image = archive.read_bytes()
            try:
                read(image, passphrase, layout, stub_length if layout == 2 else None)
                return True
            except FormatError:
                return False

        assert attempt([]) and attempt([], layout=1)
        # Without members the extended header links to nothing.
        for layout in (1, 2):
            write(dict(manifest, layout=layout, members=[]), archive, None)
            result, contents = read(archive.read_bytes(), b"pw", layout, len(stub.read_bytes()) if layout == 2 else None)
            assert result["extended"]["link"] == 0 and not result["members"] and not contents
        refused = [
            ([], b"pw!", 2), ([{"truncate": -1}], b"pw", 2), ([{"append": "00"}], b"pw", 2),
            ([{"append": "00"}], b"pw", 1)]
        for header, sizes in [("main", MAIN_LENGTH), ("extended", EXTENDED_LENGTH), ("members.0", 66),
                              ("members.1", 66), ("members.2", 66)]:
            for offset in range(0, sizes):
                if (offset in (8, 9) or header == "main" and 44 <= offset < 60 + KEY_SIZE
                        or header.startswith("members") and 52 <= offset < 65):
                    continue  # checksum made fresh; free values: IV, wrapped key, time, attributes, name
                refused.append(([{"header": header, "offset": offset, "size": 1, "value": 0x81}], b"pw", 2))
            refused.append(([{"header": header, "offset": 20, "size": 1, "value": 0, "checksum": "stale"},
                             {"header": header, "offset": 8, "size": 1, "value": 0x55, "checksum": "stale"}],
                            b"pw", 2))
        for mutations, passphrase, layout in refused:
            assert not attempt(mutations, passphrase, layout), mutations
        # A changed byte of member data breaks its stream or its CRC.
        write(manifest, archive, None)
        image = bytearray(archive.read_bytes())
        result, _ = read(bytes(image), b"pw", 2, None)
        first = result["members"][0]
        for at in range(first["offset"] + first["length"], first["offset"] + first["length"] + first["stored"]):
            changed = bytearray(image)
            changed[at] ^= 1
            try:
                read(bytes(changed), b"pw", 2, None)
                assert False, at
            except FormatError:
                pass
    return 0


def main():
    parser = argparse.ArgumentParser()
    commands = parser.add_subparsers(dest="command", required=True)
    w = commands.add_parser("write")
    w.add_argument("pairs", nargs="+", metavar="MANIFEST ARCHIVE")
    w.add_argument("--fields")
    commands.add_parser("selftest")
    r = commands.add_parser("read")
    r.add_argument("archive")
    r.add_argument("--passphrase", required=True)
    r.add_argument("--layout", type=int, choices=[1, 2])
    r.add_argument("--stub-length", type=int)
    r.add_argument("--members")
    r.add_argument("--json")
    r.add_argument("--expect")
    args = parser.parse_args()

    try:
        if args.command == "selftest":
            return selftest()
        if args.command == "write":
            if len(args.pairs) % 2:
                parser.error("write takes a manifest and an archive, then more such pairs")
            fields = args.fields
            for manifest, archive in zip(args.pairs[::2], args.pairs[1::2]):
                write(json.loads(pathlib.Path(manifest).read_text()), archive, fields)
                fields = None
            return 0
        image = pathlib.Path(args.archive).read_bytes()
        result, contents = read(image, bytes.fromhex(args.passphrase), args.layout, args.stub_length)
        if args.members:
            os.makedirs(args.members, exist_ok=True)
            for index, data in enumerate(contents):
                pathlib.Path(args.members, str(index)).write_bytes(data)
        text = json.dumps(result, indent=1)
        if args.json:
            pathlib.Path(args.json).write_text(text + "\n")
        if args.expect:
            got = flatten(result)
            for key, value in json.loads(pathlib.Path(args.expect).read_text()).items():
                if got.get(key) != value:
                    fail(f"{key}: read {got.get(key)!r}, expected {value!r}")
        return 0
    except FormatError as error:
        print(f"fsarchive_ref: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
