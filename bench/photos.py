#!/usr/bin/env python3
"""Writes a photo-like tree for the benchmarks: incompressible files of 2-6 MB
with a JPEG-like header, in 12 subfolders, MB megabytes in all.

usage: photos.py DIR [MB]   (default 500)"""
import os
import random
import sys


def main():
    root = sys.argv[1]
    limit = (int(sys.argv[2]) if len(sys.argv) > 2 else 500) * 1000 * 1000
    rnd = random.Random(7)
    total, i = 0, 0
    while total < limit:
        d = os.path.join(root, "roll%02d" % (i % 12))
        os.makedirs(d, exist_ok=True)
        size = rnd.randint(2 * 1000 * 1000, 6 * 1000 * 1000)
        with open(os.path.join(d, "IMG_%04d.JPG" % i), "wb") as f:
            f.write(b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01" + os.urandom(size - 13))
        total += size
        i += 1


if __name__ == "__main__":
    main()
