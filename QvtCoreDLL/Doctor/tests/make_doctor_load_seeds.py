#!/usr/bin/env python3
"""Writes the seeds of fuzz_doctor_load: the seeds of fuzz_control_file, each
behind a first byte that asks the target to reseal the headers' CRCs (1) or
to leave them as they are (0)."""
import os

here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, "../../fuzz/seeds/fuzz_doctor_load")
control_seeds = os.path.join(here, "../../fuzz/seeds/fuzz_control_file")

os.makedirs(out, exist_ok=True)
for name in sorted(os.listdir(control_seeds)):
    with open(os.path.join(control_seeds, name), "rb") as f:
        body = f.read()
    for flag in (0, 1):
        with open(os.path.join(out, f"{name}-{'resealed' if flag else 'as-is'}"), "wb") as f:
            f.write(bytes([flag]) + body)
