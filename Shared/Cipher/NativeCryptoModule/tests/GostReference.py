#!/usr/bin/env python3
"""GOST 28147-89 as the image format uses it, written step by step and nibble
by nibble, without the table folding of the C++ code: the reference that the
vectors in GostVectors.txt come from.

  GostReference.py --generate > GostVectors.txt   writes the vectors
  GostReference.py --check GostVectors.txt         recomputes every vector

A vector line is: key (32 bytes), plaintext (8 bytes), ciphertext (8 bytes),
in hexadecimal.
"""
import random
import sys

MASK = 0xFFFFFFFF

# K1 to K8 of the GOST R 34.11-94 test parameter set.
K = [
    [4, 10, 9, 2, 13, 8, 0, 14, 6, 11, 1, 12, 7, 15, 5, 3],
    [14, 11, 4, 12, 6, 13, 15, 10, 2, 3, 8, 1, 0, 7, 5, 9],
    [5, 8, 1, 13, 10, 3, 4, 2, 14, 15, 12, 7, 6, 0, 9, 11],
    [7, 13, 10, 1, 0, 8, 9, 15, 14, 4, 6, 12, 11, 2, 5, 3],
    [6, 12, 7, 1, 5, 15, 13, 8, 4, 10, 9, 14, 0, 3, 11, 2],
    [4, 11, 10, 0, 7, 2, 1, 13, 3, 6, 8, 5, 9, 12, 15, 14],
    [13, 11, 4, 1, 3, 15, 5, 9, 0, 10, 14, 7, 6, 8, 2, 12],
    [1, 15, 13, 0, 5, 7, 10, 4, 9, 2, 3, 14, 6, 11, 8, 12],
]

# T7 down to T0 are K1 to K8; T0 gives 2, not 12, for input 15.
T = [list(K[7 - j]) for j in range(8)]
T[0][15] = 2


def f(x):
    """Each 4-bit group j through Tj, then a left rotation by 11 bits."""
    y = 0
    for j in range(8):
        y |= T[j][(x >> (4 * j)) & 15] << (4 * j)
    return ((y << 11) | (y >> 21)) & MASK


def steps(key_words, n1, n2, order):
    for step, index in enumerate(order, start=1):
        if step % 2 == 1:
            n2 ^= f((n1 + key_words[index]) & MASK)
        else:
            n1 ^= f((n2 + key_words[index]) & MASK)
    return n1, n2


def crypt(key, block, order):
    key_words = [int.from_bytes(key[4 * i:4 * i + 4], "little") for i in range(8)]
    n1 = int.from_bytes(block[0:4], "big")
    n2 = int.from_bytes(block[4:8], "big")
    n1, n2 = steps(key_words, n1, n2, order)
    return n2.to_bytes(4, "big") + n1.to_bytes(4, "big")


FORWARD = list(range(8))
BACKWARD = FORWARD[::-1]


def encrypt(key, block):
    return crypt(key, block, FORWARD * 3 + BACKWARD)


def decrypt(key, block):
    return crypt(key, block, FORWARD + BACKWARD * 3)


def generate():
    rng = random.Random(28147)
    cases = [
        (bytes(32), bytes(8)),
        (bytes(range(32)), bytes(range(8))),
        (bytes([0xFF] * 32), bytes([0xFF] * 8)),
    ]
    cases += [(rng.randbytes(32), rng.randbytes(8)) for _ in range(9)]
    for key, plain in cases:
        cipher = encrypt(key, plain)
        assert decrypt(key, cipher) == plain
        print(key.hex().upper(), plain.hex().upper(), cipher.hex().upper())


def check(path):
    count = 0
    with open(path) as vectors:
        for line in vectors:
            if not line.strip() or line.startswith("#"):
                continue
            key, plain, cipher = (bytes.fromhex(field) for field in line.split())
            if encrypt(key, plain) != cipher or decrypt(key, cipher) != plain:
                print("mismatch:", line.strip())
                return 1
            count += 1
    print("%d vectors match" % count)
    return 0 if count else 1


if __name__ == "__main__":
    if sys.argv[1:2] == ["--generate"]:
        generate()
    elif sys.argv[1:2] == ["--check"] and len(sys.argv) == 3:
        sys.exit(check(sys.argv[2]))
    else:
        sys.exit(__doc__)
