#!/usr/bin/env python3
"""Writes the seeds of fs_reader from archives of the Python reference writer
(fsarchive_ref.py), all under the passphrase "fuzz" with iteration count 1
and the fuzz target's fixed key and IV. The first byte of a seed is the
target's mode: 0 / 2 an appended / stand-alone archive as a whole file;
1 / 3 the plain text of an appended / stand-alone archive's encrypted
region, which the target encrypts and places behind its fixed main header.

    make_fuzz_seeds.py            writes the seeds
    make_fuzz_seeds.py --header   prints the fixed main header as C++ bytes
"""
import os
import pathlib
import sys
import tempfile
import zlib

here = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(here.parents[2] / "QvtFsDLL" / "Archive" / "tests"))
import fsarchive_ref as ref  # noqa: E402

out = here.parents[2] / "fuzz" / "seeds" / "fs_reader"
PASSPHRASE = b"fuzz"
KEY = bytes(range(0x40, 0x60))
IV = bytes(range(0xA0, 0xB0))
TEXT = b"sector image cipher block stream volume index\r\n" * 40

member_sets = {
    "one-file": [{"name": b".\\a.txt", "data": TEXT}],
    "tree": [{"name": b".\\d", "attributes": 0x10}, {"name": b".\\d\\e.txt", "data": TEXT[:300]},
             {"name": b".\\d\\empty", "data": b""}, {"name": b".\\top", "data": bytes(range(256))}],
    "cp936-names": [{"name": ".\\乗\\密码.txt".encode("gbk"), "data": b"pw"}],
    "leaving-names": [{"name": b"..\\x", "data": b"x"}, {"name": b"C:\\x", "data": b"x"},
                      {"name": b"\\\\srv\\s\\x", "data": b"x"}],
    "trailer": [{"name": b".\\t", "data": TEXT, "trailer": "00ff"}],
}


def write(layout, members, folder):
    manifest = {"layout": layout, "stub": str(folder / "stub"), "passphrase": PASSPHRASE.hex(),
                "key": KEY.hex(), "iv": IV.hex(), "count": 1,
                "members": [{"name": m["name"].hex(), "data": m.get("data", b"").hex(),
                             "attributes": m.get("attributes", 0x20), "trailer": m.get("trailer", "")}
                            for m in members]}
    archive = folder / "archive"
    ref.write(manifest, archive, None)
    return archive.read_bytes()


def main():
    with tempfile.TemporaryDirectory() as name:
        folder = pathlib.Path(name)
        (folder / "stub").write_bytes(b"")
        if sys.argv[1:] == ["--header"]:
            header = write(2, [], folder)[-ref.MAIN_LENGTH:]
            for i in range(0, len(header), 16):
                print("    " + " ".join(f"0x{b:02X}," for b in header[i:i + 16]))
            return 0
        out.mkdir(parents=True, exist_ok=True)
        for name, members in member_sets.items():
            appended = write(2, members, folder)
            standalone = write(1, members, folder)
            main_at = len(appended) - ref.MAIN_LENGTH
            seeds = {
                f"{name}-appended": b"\0" + appended,
                f"{name}-standalone": b"\2" + standalone,
                # The regions from where they begin (0 and 512) to their
                # last sector's end.
                f"{name}-appended-region": b"\1" + ref.decrypt(KEY, appended[:main_at]),
                f"{name}-standalone-region": b"\3" + ref.decrypt(KEY, standalone[ref.FILLER:]),
            }
            for seed, data in seeds.items():
                (out / seed).write_bytes(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
