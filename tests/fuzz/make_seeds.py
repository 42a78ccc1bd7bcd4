#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora (tests/fuzz/corpus/<target>/), the
same bytes on every run. Small on purpose: the fuzzers grow their own
corpora in the build folder from these."""
import io
import os
import struct
import sys
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
DATE = (2024, 5, 17, 10, 30, 0)


def marker():
    m = bytearray(16)
    m[1:15] = b"Marovex|Viewer"
    m[0] = m[8] = m[15] = 0xFF
    return bytes(m)


def file_record(name, content, kind=0):
    n = name.encode()
    return struct.pack("<IIH", len(content), kind, len(n)) + n + content


def folder_record(name):
    n = name.encode()
    return struct.pack("<IH", 0, len(n)) + n


def package(cmd, records):
    c = cmd.encode()
    return b"stub image " + marker() + struct.pack("<H", len(c)) + c + b"".join(records)


def make_zip(entries, comment=b""):
    """entries: (name, bytes or None for a folder, method)."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name, data, method in entries:
            info = zipfile.ZipInfo(name, DATE)
            info.compress_type = method
            info.external_attr = (0o40755 << 16 | 0x10) if data is None else (0o100644 << 16)
            z.writestr(info, b"" if data is None else data)
        z.comment = comment
    return buf.getvalue()


def zip64_zip():
    """One small stored entry whose sizes and offset sit in a Zip64 extra."""
    data = b"zip64 sizes\n"
    name = b"big.txt"
    crc = zlib.crc32(data)
    extra = struct.pack("<HHQQ", 1, 16, len(data), len(data))
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, 0, 0x5000, 0x58B1, crc,
                        0xFFFFFFFF, 0xFFFFFFFF, len(name), len(extra)) + name + extra + data
    cextra = struct.pack("<HHQQQ", 1, 24, len(data), len(data), 0)
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45, 45, 0, 0, 0x5000, 0x58B1, crc,
                          0xFFFFFFFF, 0xFFFFFFFF, len(name), len(cextra), 0, 0, 0, 0o100644 << 16,
                          0xFFFFFFFF) + name + cextra
    cd_at = len(local)
    eocd64_at = cd_at + len(central)
    eocd64 = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, 1, 1, len(central), cd_at)
    locator = struct.pack("<IIQI", 0x07064B50, 0, eocd64_at, 1)
    eocd = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    return local + central + eocd64 + locator + eocd


def shared_data_zip(copies):
    """copies central entries that all point at one local header: data that
    overlaps, declared many times over."""
    one = make_zip([("zeros.bin", bytes(64 << 10), zipfile.ZIP_DEFLATED)])
    cd_at, = struct.unpack_from("<I", one, len(one) - 6)
    local, central = one[:cd_at], one[cd_at:len(one) - 22]
    entries = b""
    for i in range(copies):
        name = ("z%03d.bin" % i).encode()
        entries += central[:28] + struct.pack("<H", len(name)) + central[30:46] + name
    eocd = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, copies, copies, len(entries), len(local), 0)
    return local + entries + eocd


ZIPS = {
    "one_stored.zip": make_zip([("readme.txt", b"hello\n", zipfile.ZIP_STORED)]),
    "deflated_tree.zip": make_zip([
        ("Holiday Pictures/", None, zipfile.ZIP_STORED),
        ("Holiday Pictures/beach.png", b"\x89PNG\r\n\x1a\n" + b"sand" * 40, zipfile.ZIP_DEFLATED),
        ("Long Report.text", b"line of the report\n" * 30, zipfile.ZIP_DEFLATED),
        ("empty.bin", b"", zipfile.ZIP_STORED),
    ], comment=b"archive comment"),
    "utf8_names.zip": make_zip([("caf\u00e9/na\u00efve r\u00e9sum\u00e9.txt", b"utf-8\n",
                                 zipfile.ZIP_DEFLATED)]),
    "zip64.zip": zip64_zip(),
    "empty.zip": make_zip([]),
    "hostile_names.zip": make_zip([
        ("../escape.txt", b"out", zipfile.ZIP_STORED),
        ("/etc/absolute", b"abs", zipfile.ZIP_STORED),
        ("C:\\drive.txt", b"drv", zipfile.ZIP_STORED),
        ("Screenshot 12:30:00.png", b"colon", zipfile.ZIP_STORED),
        ("line\nbreak.txt", b"nl", zipfile.ZIP_STORED),
        ("a/./b/../c.txt", b"dots", zipfile.ZIP_STORED),
    ]),
    "shared_data.zip": shared_data_zip(8),
    "bomb.zip": make_zip([("zeros.bin", bytes(1 << 20), zipfile.ZIP_DEFLATED)]),
}
# An archive cut off inside its central directory: read from its local headers.
ZIPS["cut_directory.zip"] = ZIPS["deflated_tree.zip"][:ZIPS["deflated_tree.zip"].find(b"PK\x01\x02") + 20]


def signed_package(pkg):
    """A PE32 image's headers in front of pkg, padded to 8 bytes, then one
    signature entry that the security directory entry names."""
    pe = 0x40
    image = bytearray(512)
    image[0:2] = b"MZ"
    struct.pack_into("<I", image, 0x3C, pe)
    image[pe:pe + 4] = b"PE\0\0"
    struct.pack_into("<H", image, pe + 20, 224)
    struct.pack_into("<H", image, pe + 24, 0x10B)
    struct.pack_into("<I", image, pe + 24 + 92, 16)
    body = bytes(image) + pkg
    body += b"\0" * (-len(body) % 8)
    der = b"\x30\x82\x00\x40" + b"S" * 0x40
    entry = struct.pack("<IHH", 8 + len(der), 0x0200, 2) + der
    entry += b"\0" * (-len(entry) % 8)
    entry = struct.pack("<I", len(entry)) + entry[4:]
    out = bytearray(body + entry)
    struct.pack_into("<II", out, pe + 24 + 96 + 32, len(body), len(entry))
    return bytes(out)


def packages():
    payload = ZIPS["deflated_tree.zip"]
    long_pkg = package("Long Report.text", [
        file_record("unpack.dll", b"\x7fELF support module stand-in"),
        file_record("payload.zip", payload, kind=1),
    ])
    short_pkg = package("README.TXT", [
        file_record("lzexpand.dlx", b"\x7fELF support module stand-in"),
        folder_record("PICTURES\\"),
        file_record("PICTURES\\BEACH.PNG", b"\x89PNG\r\n\x1a\nsand"),
        file_record("README.TXT", b"hello\n"),
        file_record("EMPTY.BIN", b""),
    ])
    bare = package("", [file_record("lzexpand.dlx", b"module")])
    hostile = package("..\\..\\evil.txt", [
        file_record("lzexpand.dlx", b"module"),
        file_record("..\\EVIL.TXT", b"escaped"),
        file_record("SUB\\..\\..\\X.TXT", b"escaped"),
    ])
    odd_kind = package("", [file_record("lzexpand.dlx", b"module"),
                            file_record("A.TXT", b"kind 7", kind=7)])
    # What a mail that cut the packages leaves: inside the payload's third
    # entry, inside a stored record.
    cut_long = long_pkg[:long_pkg.find(b"PK\x03\x04", long_pkg.find(b"PK\x03\x04") + 4 * 30) + 40]
    cut_short = short_pkg[:short_pkg.find(b"sand") + 2]
    signed = signed_package(long_pkg)
    return {"long.pkg": long_pkg, "short.pkg": short_pkg, "support_only.pkg": bare,
            "signed.pkg": signed,
            "cut_long.pkg": cut_long, "cut_short.pkg": cut_short,
            "hostile_names.pkg": hostile, "unknown_kind.pkg": odd_kind,
            "hostile_payload.pkg": package("", [
                file_record("unpack.dll", b"module"),
                file_record("payload.zip", ZIPS["hostile_names.zip"], kind=1)])}


PROFILES = {
    "tree.ini": b"; a tree build\r\n[MailPack]\r\nSrcDir=C:\\Photos\\Trip\r\n"
                b"DestDir=C:\\Out\\trip.exe\r\nCmdLine=\"index.html\"\r\n",
    "list.ini": b"[MailPack]\nDestDir = /tmp/out/trip.exe\nCmdLine = readme.txt\n"
                b"[Source Files]\nSource Files=3\nfile1=/tmp/a.png\nFILE2 = 'b c.txt'\n"
                b"file3=\\\\server\\share\\d.doc\n",
    "odd.ini": b"\xef\xbb\xbf  [ mailpack ]  \n  srcdir =  \n[MailPack]\nDestDir=second\n"
               b"[Source Files]\nSource Files=-12abc\n;file1=x\nfile1\n=value\n[unclosed\nk=v\n",
}

ARGS = {
    "sources.args": b"--src\0photos\0--out\0trip.exe\0--cmd\0index.html",
    "files.args": b"--file=a.png\0--file\0b.txt\0--out=trip.zip\0--short\0-q",
    "ini.args": b"--option\0-3\0--jobs\0004\0config.ini",
    "init.args": b"--init\0here.ini\0--force",
    "end.args": b"--\0--not-an-option\0--help",
    "bad.args": b"--store\0--option=1\0--short\0--bogus=\n",
}


def blocks():
    """Raw deflate streams, each after the length it stands for."""
    text = b"".join(b"piece %d of the stream, " % i for i in range(400))
    out = {}
    for name, data, level, strategy in [
        ("dynamic", text, 6, zlib.Z_DEFAULT_STRATEGY),
        ("fixed", text[:300], 6, zlib.Z_FIXED),
        ("huffman", text, 1, zlib.Z_HUFFMAN_ONLY),
        ("stored", text[:1000], 0, zlib.Z_DEFAULT_STRATEGY),
        ("empty", b"", 6, zlib.Z_DEFAULT_STRATEGY),
    ]:
        c = zlib.compressobj(level, zlib.DEFLATED, -15, 8, strategy)
        out[name + ".raw"] = struct.pack("<I", len(data)) + c.compress(data) + c.flush()
    # Two blocks: a flushed one, then the last.
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    two = c.compress(text[:5000]) + c.flush(zlib.Z_FULL_FLUSH) + c.compress(text[5000:]) + c.flush()
    out["two.raw"] = struct.pack("<I", len(text)) + two
    return out


def write(target, files):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in sorted(files.items()):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


def main():
    write("zip", ZIPS)
    write("package", packages())
    write("profile", PROFILES)
    write("args", ARGS)
    write("blocks", blocks())
    return 0


if __name__ == "__main__":
    sys.exit(main())
