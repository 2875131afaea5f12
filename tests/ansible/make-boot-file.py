#!/usr/bin/env python3
"""Writes a boot file for the 1.3 board, as the upgrader's files are laid out.

make-boot-file.py PATH [ZEROS] [--version A.B] [--minimum A.B]: firmware 1.10 that needs at
least 1.0 unless told otherwise; the image is a fixed pattern of 500 bytes, or ZEROS zero bytes.
"""
import argparse


def version(text):
    major, minor = text.split('.')
    return int(major).to_bytes(2, 'big') + int(minor).to_bytes(2, 'big')


parser = argparse.ArgumentParser()
parser.add_argument('path')
parser.add_argument('zeros', nargs='?', type=int)
parser.add_argument('--version', default='1.10')
parser.add_argument('--minimum', default='1.0')
options = parser.parse_args()
header = bytes.fromhex('00010003') + version(options.version) + version(options.minimum)  # type 1.3
body = bytes(options.zeros) if options.zeros is not None else bytes((i * 7) % 256 for i in range(500))
with open(options.path, 'wb') as out:
    out.write(b'\x11' * 16 + b'Korvan' + header + body)
