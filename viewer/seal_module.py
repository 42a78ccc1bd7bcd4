#!/usr/bin/env python3
"""Appends a support module's seal: 4 magic bytes and the CRC-32 (little-endian)
of every byte before it, the magic too. The stubs refuse a module record whose seal does not
match (module_file.cpp), so damage in transit is never loaded. Both loaders
ignore bytes past the image. A module sealed already is sealed afresh."""
import struct
import sys
import zlib

MAGIC = b"TVsl"


def main():
    path = sys.argv[1]
    with open(path, "rb") as f:
        data = f.read()
    # A rebuild with nothing relinked runs this again: seal the image once.
    if len(data) >= 8 and data[-8:-4] == MAGIC and struct.unpack("<I", data[-4:])[0] == zlib.crc32(data[:-4]):
        data = data[:-8]
    data += MAGIC
    with open(path, "wb") as f:
        f.write(data + struct.pack("<I", zlib.crc32(data)))


if __name__ == "__main__":
    main()
