#!/usr/bin/env python3
"""Writes the seeds of fuzz_cd_medium: a buffer length, the away-from-worker
flag and a READ CD CDB, then a serialised session set: an ISO image, a disc
of a data and an audio track with a session sub-channel area, and a track of
whole sectors with their sub-channel."""
import os
import struct

out = os.path.join(os.path.dirname(__file__), "../../../fuzz/seeds/fuzz_cd_medium")


def entity(point, mode=0, size=0, start=0, end=0, first=0, stored_end=0, position=0):
    return (struct.pack("<HBBB7sHH16s", 64, 0x14, point, 0, bytes(7), mode, size, bytes(16))
            + struct.pack("<IIIIQ8s", start, end, first, stored_end, position, bytes(8)))


def session(number, end, entities, area=0xFFFFFFFF):
    return struct.pack("<IBBHIIQ8s", 32, number, 0, len(entities), 0, end, area, bytes(8)) + b"".join(entities)


def session_set(sessions):
    cd_text = struct.pack("<II8s", 16, 0, bytes(8))
    return struct.pack("<IB3s16s24s", 48, len(sessions), bytes(3), bytes(16), bytes(24)) + b"".join(sessions) + cd_text


def read_cd(lba, count, expected=0, flags=0xF8, selection=0):
    return bytes([0xBE, expected << 2]) + struct.pack(">I", lba) + struct.pack(">I", count)[1:] + bytes(
        [flags, selection, 0])


def seed(buffer_length, away, cdb, sessions):
    return struct.pack(">I", buffer_length)[1:] + bytes([away]) + cdb + session_set(sessions)


lead_in = [entity(0xA0), entity(0xA1), entity(0xA2)]
iso = [session(1, 100, lead_in + [entity(1, 0x42, 2048, 0, 100, 0, 100, 0)])]
mixed = [session(1, 200, lead_in + [entity(1, 0x3DA, 2352, 0, 60, 0, 60, 0),
                                    entity(2, 0x59, 2352, 60, 200, 60, 200, 60 * 2352)], 100000)]
inline = [session(1, 50, [entity(1, 0x7DA, 2448, 0, 50, 0, 50, 0)]),
          session(2, 90, [entity(2, 0x64, 2056, 60, 90, 60, 90, 50 * 2448)])]

seeds = {
    "iso_whole": seed(40 * 2352, 0, read_cd(0, 40), iso),
    "iso_user_data": seed(2048, 1, read_cd(99, 1, 2, 0x10), iso),
    "mixed_across": seed(65535, 0, read_cd(55, 10, 0, 0x10, 1), mixed),
    "inline_subchannel": seed(3000, 1, read_cd(45, 20, 0, 0xF8, 1), inline),
}
os.makedirs(out, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
