#!/usr/bin/env python3
"""Writes a benchmark corpus from real files of this machine, the same on every
run of one machine (sorted walks, fixed limits).

usage: corpus.py text DIR [MB]            docs and headers, no compressed files (default 300)
       corpus.py small DIR [COUNT] [MB]   many small real files (default 60000, 300)
       corpus.py photos DIR [MB]          incompressible photo-like files (default 500)
       corpus.py list DIR COUNT           COUNT small text files, for list-mode runs
       corpus.py tiny DIR [COUNT]         COUNT tiny text files, 1000 a folder (default 200000)"""
import os
import shutil
import sys

TEXT_ROOTS = ["/usr/include", "/usr/share/doc", "/usr/lib/python3", "/usr/share/perl",
              "/usr/share/perl5", "/usr/lib/python3.11", "/usr/share/cmake-3.25", "/usr/src",
              "/usr/share"]
SMALL_ROOTS = ["/usr/share", "/usr/include", "/usr/lib"]
COMPRESSED = (b"\x1f\x8b", b"BZh", b"\xfd7zXZ", b"PK\x03\x04", b"\x28\xb5\x2f\xfd")


def walk(roots):
    seen = set()
    for root in roots:
        if not os.path.isdir(root):
            continue
        for d, subs, files in os.walk(root):
            subs.sort()
            for name in sorted(files):
                p = os.path.join(d, name)
                try:
                    st = os.lstat(p)
                except OSError:
                    continue
                if not os.path.isfile(p) or os.path.islink(p) or (st.st_dev, st.st_ino) in seen:
                    continue
                seen.add((st.st_dev, st.st_ino))
                yield p, st.st_size


def copy(src, root, dest_root):
    rel = src.lstrip("/")
    dst = os.path.join(dest_root, rel)
    os.makedirs(os.path.dirname(dst), exist_ok=True)
    try:
        shutil.copyfile(src, dst)
        return True
    except OSError:
        return False


def text(dest, mb):
    limit, total = mb * 1000 * 1000, 0
    for p, size in walk(TEXT_ROOTS):
        if size == 0 or size > 4 * 1000 * 1000:
            continue
        try:
            with open(p, "rb") as f:
                head = f.read(4096)
        except OSError:
            continue
        if head.startswith(COMPRESSED) or b"\0" in head:
            continue
        if copy(p, "/", dest):
            total += size
        if total >= limit:
            break
    return total


def small(dest, count, mb):
    limit, total, n = mb * 1000 * 1000, 0, 0
    for p, size in walk(SMALL_ROOTS):
        if size > 64 * 1024:
            continue
        if copy(p, "/", dest):
            total += size
            n += 1
        if n >= count or total >= limit:
            break
    return total


def photos(dest, mb):
    import subprocess
    here = os.path.dirname(os.path.abspath(__file__))
    subprocess.run([sys.executable, os.path.join(here, "photos.py"), dest, str(mb)], check=True)
    return sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(dest) for f in fs)


def listed(dest, count):
    os.makedirs(dest, exist_ok=True)
    for i in range(count):
        with open(os.path.join(dest, "note %05d.txt" % i), "w") as f:
            f.write("listed file %d\n" % i * 8)
    return count


def tiny(dest, count):
    total = 0
    for i in range(count):
        d = os.path.join(dest, "d%03d" % (i // 1000))
        if i % 1000 == 0:
            os.makedirs(d, exist_ok=True)
        body = ("tiny file %d of the corpus, a line or two\n" % i) * (1 + i % 2)
        with open(os.path.join(d, "t%06d.txt" % i), "w") as f:
            f.write(body)
        total += len(body)
    return total


def main():
    kind, dest = sys.argv[1], sys.argv[2]
    args = [int(a) for a in sys.argv[3:]]
    os.makedirs(dest, exist_ok=True)
    if kind == "text":
        total = text(dest, *(args or [300]))
    elif kind == "small":
        total = small(dest, *(args or [60000, 300]))
    elif kind == "photos":
        total = photos(dest, *(args or [500]))
    elif kind == "tiny":
        total = tiny(dest, *(args or [200000]))
    elif kind == "list":
        total = listed(dest, *args)
    else:
        sys.exit(__doc__)
    print(total)


if __name__ == "__main__":
    main()
