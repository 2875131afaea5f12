#!/usr/bin/env python3
"""Writes a boot file for the 1.3 board: version 1.10, at least 1.0.

make-boot-file.py PATH [ZEROS]: the image is a fixed pattern of 500 bytes, or ZEROS zero bytes.
"""
import sys

HEADER = bytes.fromhex('000100030001000A00010000')  # type 1.3, version 1.10, at least 1.0

path = sys.argv[1]
body = bytes(int(sys.argv[2])) if len(sys.argv) > 2 else bytes((i * 7) % 256 for i in range(500))
with open(path, 'wb') as out:
    out.write(b'\x11' * 16 + b'Korvan' + HEADER + body)
