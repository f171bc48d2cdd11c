#!/usr/bin/env python3
"""Python's zlib as the independent oracle of the compression interop tests.

  zlib_oracle.py inflate DIR   inflates every DIR/*.z into DIR/*.z.out; each
                               must be one whole stream with nothing after it
  zlib_oracle.py deflate DIR   deflates DIR/input at zlib levels -1 and 1 to 9
                               into DIR/py<level>.z
"""
import pathlib
import sys
import zlib


def inflate(folder: pathlib.Path) -> None:
    for path in sorted(folder.glob("*.z")):
        inflater = zlib.decompressobj()
        data = inflater.decompress(path.read_bytes())
        if not inflater.eof or inflater.unused_data:
            sys.exit(f"{path.name}: not exactly one zlib stream")
        path.with_name(path.name + ".out").write_bytes(data)


def deflate(folder: pathlib.Path) -> None:
    data = (folder / "input").read_bytes()
    for level in [-1, *range(1, 10)]:
        (folder / f"py{level}.z").write_bytes(zlib.compress(data, level))


if __name__ == "__main__":
    {"inflate": inflate, "deflate": deflate}[sys.argv[1]](pathlib.Path(sys.argv[2]))
