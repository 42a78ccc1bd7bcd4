#!/usr/bin/env python3
"""Writes the bundled example into examples/sample/: a few small pictures, a
text file and a subfolder with a long name. Standard library only (zlib and
struct write the PNG files). The output is the same, byte for byte, on every
run, and a file that already holds the right bytes is left untouched, so a
package made from the folder is reproducible.

Usage: make_sample.py [FOLDER]   (default: sample/ beside this script)
"""

import os
import struct
import sys
import zlib


def png(width, height, pixel):
    """A truecolour PNG of width x height; pixel(x, y) gives (r, g, b)."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)  # filter: none
        for x in range(width):
            rows.extend(pixel(x, y))

    def chunk(kind, data):
        body = kind + data
        crc = zlib.crc32(body) & 0xFFFFFFFF
        return struct.pack(">I", len(data)) + body + struct.pack(">I", crc)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def gradient(x, y):
    return (x * 4 % 256, y * 4 % 256, 128)


def checker(x, y):
    return (230, 230, 230) if (x // 16 + y // 16) % 2 == 0 else (40, 60, 140)


def rings(x, y):
    d = (x - 128) * (x - 128) + (y - 128) * (y - 128)
    band = int(d ** 0.5) // 12
    return ((band * 40) % 256, (255 - band * 25) % 256, (band * 70 + 90) % 256)


def beach(x, y):
    if y < 40:
        return (120, 180, 240)  # sky
    if y < 64:
        return (20, 90 + (x % 8) * 4, 170)  # sea
    return (230, 205, 140)  # sand


def sunset(x, y):
    return (255, max(0, 200 - y * 2), max(0, 120 - y * 3 + x // 4))


README = """\
The bundled example
===================

A small folder that scripts/run packs with mailpack into one viewer
package: three pictures here, and two more in "Holiday Pictures 2026".

  gradient.png   64 x 64, a colour ramp
  checker.png    128 x 128, a checkerboard
  rings.png      256 x 256, concentric rings

The recipient runs the package; it unpacks itself into a private folder and
opens this file (the package's command line names it).

examples/make_sample.py writes this folder; it is the same on every run.
"""


def sample_files():
    """The folder's files: relative path -> bytes."""
    return {
        "gradient.png": png(64, 64, gradient),
        "checker.png": png(128, 128, checker),
        "rings.png": png(256, 256, rings),
        "readme.txt": README.encode("ascii"),
        os.path.join("Holiday Pictures 2026", "beach.png"): png(96, 96, beach),
        os.path.join("Holiday Pictures 2026", "Sunset over the bay.png"): png(80, 60, sunset),
    }


def write_if_changed(path, data):
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return False
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(path), exist_ok=True)
    partial = path + ".partial"
    with open(partial, "wb") as f:
        f.write(data)
    os.replace(partial, path)
    return True


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    folder = argv[1] if len(argv) > 1 else os.path.join(here, "sample")
    changed = 0
    for name, data in sample_files().items():
        changed += write_if_changed(os.path.join(folder, name), data)
    print("sample: %s (%d files, %d written)" % (folder, len(sample_files()), changed))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
