#!/usr/bin/env python3
"""Prints the key check block of an RSA public key (DER file), in hex:
SHA-1(BE32(i) || n || e) for i = 0, 1, ... concatenated and cut to 128 bytes,
n and e as unsigned big-endian bytes without leading zeros."""
import hashlib
import struct
import sys

from cryptography.hazmat.primitives.serialization import load_der_public_key


def unsigned(number):
    return number.to_bytes((number.bit_length() + 7) // 8, "big")


def main(path):
    with open(path, "rb") as f:
        numbers = load_der_public_key(f.read()).public_numbers()
    n, e = unsigned(numbers.n), unsigned(numbers.e)
    block = b"".join(hashlib.sha1(struct.pack(">I", i) + n + e).digest() for i in range(7))
    print(block[:128].hex())


if __name__ == "__main__":
    main(sys.argv[1])
