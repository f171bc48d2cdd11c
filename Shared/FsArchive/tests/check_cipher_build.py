#!/usr/bin/env python3
"""Shows that a program built on the archive library carries AES and no
other cipher: the only cipher classes among its symbols are AES's.

    check_cipher_build.py PROGRAM
"""
import re
import subprocess
import sys

symbols = subprocess.run(["nm", "-C", sys.argv[1]], check=True, capture_output=True, text=True).stdout
primitives = set(re.findall(r"Qvt::NativeCrypto::(C\w+)", symbols))
ciphers = set(re.findall(r"Qvt::(C\w+Cipher)\b", symbols)) - {"CCipher", "CNullCipher"}
if primitives != {"CAes256"} or ciphers != {"CAESCipher"}:
    sys.exit(f"{sys.argv[1]}: cipher code {sorted(primitives | ciphers)}")
