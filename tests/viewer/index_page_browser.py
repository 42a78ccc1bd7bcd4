#!/usr/bin/env python3
"""The index page in a real browser.

Builds a package of 200 small pictures (PNG, JPEG, BMP, SVG, 8.3 names, one
without an extension) and some documents with mailpack, views it with the
package's own stub where there is no desktop, and opens the page it made in
headless Chromium through its WebDriver. Checks that every picture loads, that
the first one is on the first screen, that every link resolves to an extracted
file, that at 400 px names wrap only after separators and size and date
fit, and that the page logs no console errors. Saves screenshots. With
--large N, also opens the page of a package of N files at 1280 and 400 px,
says how long it took, and checks that only what is near the screen is drawn.

usage: index_page_browser.py --out-dir DIR --chromium PATH --chromedriver PATH
                             [--screenshot FILE] [--keep] [--large N]
"""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import urllib.parse
import zlib

# ---------------------------------------------------------------- pictures


def png(width, height, pixel):
    """A real RGB PNG; pixel(x, y) gives (r, g, b)."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(pixel(x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


class BitWriter:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, code, length):
        for i in range(length - 1, -1, -1):
            self.acc = (self.acc << 1) | ((code >> i) & 1)
            self.n += 1
            if self.n == 8:
                self.out.append(self.acc)
                if self.acc == 0xFF:
                    self.out.append(0)  # byte stuffing
                self.acc = 0
                self.n = 0

    def flush(self):
        while self.n:
            self.put(1, 1)
        return bytes(self.out)


def canonical_codes(counts, symbols):
    codes, code, k = {}, 0, 0
    for length, count in enumerate(counts, start=1):
        for _ in range(count):
            codes[symbols[k]] = (code, length)
            code += 1
            k += 1
        code <<= 1
    return codes


DC_COUNTS = [0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0]
DC_SYMBOLS = list(range(12))
AC_COUNTS = [1] + [0] * 15  # one symbol, end of block: every block is flat
AC_SYMBOLS = [0]


def jpeg(width, height, block_color):
    """A real baseline JPEG (YCbCr 4:4:4) whose 8x8 blocks are flat colours;
    block_color(bx, by) gives (r, g, b)."""
    dc = canonical_codes(DC_COUNTS, DC_SYMBOLS)
    ac = canonical_codes(AC_COUNTS, AC_SYMBOLS)
    bits = BitWriter()
    previous = [0, 0, 0]
    for by in range((height + 7) // 8):
        for bx in range((width + 7) // 8):
            r, g, b = block_color(bx, by)
            ycc = (0.299 * r + 0.587 * g + 0.114 * b,
                   128 - 0.168736 * r - 0.331264 * g + 0.5 * b,
                   128 + 0.5 * r - 0.418688 * g - 0.081312 * b)
            for c in range(3):
                value = int(round(8 * (ycc[c] - 128)))  # the DC term of a flat block
                diff = value - previous[c]
                previous[c] = value
                size = abs(diff).bit_length()
                bits.put(*dc[size])
                if size:
                    bits.put(diff if diff > 0 else diff + (1 << size) - 1, size)
                bits.put(*ac[0])
    scan = bits.flush()

    def segment(marker, data):
        return struct.pack(">BBH", 0xFF, marker, len(data) + 2) + data

    dqt = bytes([0]) + bytes([1] * 64)
    sof = struct.pack(">BHHB", 8, height, width, 3) + bytes([1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0])
    dht = (bytes([0x00]) + bytes(DC_COUNTS) + bytes(DC_SYMBOLS)
           + bytes([0x10]) + bytes(AC_COUNTS) + bytes(AC_SYMBOLS))
    sos = bytes([3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 63, 0])
    return (b"\xFF\xD8" + segment(0xE0, b"JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00")
            + segment(0xDB, dqt) + segment(0xC0, sof) + segment(0xC4, dht) + segment(0xDA, sos)
            + scan + b"\xFF\xD9")


def bmp(width, height, pixel):
    row = (width * 3 + 3) & ~3
    data = bytearray()
    for y in range(height - 1, -1, -1):
        line = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            line.extend((b, g, r))
        data.extend(line + b"\0" * (row - len(line)))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    return header + info + bytes(data)


def hue(i, n):
    """A pleasant colour for picture i of n."""
    import colorsys
    r, g, b = colorsys.hsv_to_rgb((i / n) % 1.0, 0.55, 0.92)
    return int(r * 255), int(g * 255), int(b * 255)


def landscape(i, n):
    top = hue(i, n)
    bottom = hue(i + n // 3, n)

    def color(bx, by):
        t = by / 9.0
        sun = (bx - 12) ** 2 + (by - 3) ** 2 < 5
        if sun:
            return 250, 235, 160
        if by > 6 + (bx % 5 == 0):
            return tuple(int(c * 0.55) for c in bottom)
        return tuple(int(a * (1 - t) + b * t) for a, b in zip(top, (240, 240, 250)))

    return color


def make_sources(src):
    pictures = []

    def write(rel, data):
        path = os.path.join(src, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    for i in range(1, 121):
        rel = "photo %d.jpg" % i
        w, h = (160, 120) if i % 4 else (96, 128)
        write(rel, jpeg(w, h, landscape(i, 120)))
        pictures.append(rel)
    for i in range(1, 61):
        rel = "Beach/shell %d.png" % i
        base = hue(i * 7, 60)
        write(rel, png(64, 48, lambda x, y, base=base: tuple(
            min(255, c + ((x // 8 + y // 8) % 2) * 40) for c in base)))
        pictures.append(rel)
    for i in range(1, 11):
        rel = "Family/Kids/KID~%d.JPE" % i
        write(rel, jpeg(120, 120, landscape(i * 11, 110)))
        pictures.append(rel)
    for i in range(1, 6):
        rel = "Family/scan %d" % i  # a picture known by its content only
        write(rel, png(40, 56, lambda x, y, i=i: (200 - y * 2, 180 - x, 120 + i * 20)))
        pictures.append(rel)
    write("Family/drawing.svg",
          b'<svg xmlns="http://www.w3.org/2000/svg" width="120" height="90" viewBox="0 0 120 90">'
          b'<rect width="120" height="90" fill="#fde68a"/><circle cx="60" cy="45" r="28" fill="#f97316"/>'
          b'</svg>\n')
    pictures.append("Family/drawing.svg")
    for i in range(1, 5):
        rel = "Family/old %d.bmp" % i
        write(rel, bmp(48, 36, lambda x, y, i=i: (120 + x * 2, 100 + y * 3, 60 * i % 255)))
        pictures.append(rel)
    assert len(pictures) == 200
    # The page's order: a folder's own files (natural order) before its subfolders'.
    family = sorted((p for p in pictures if p.startswith("Family/") and p.count("/") == 1),
                    key=lambda p: ({"d": 0, "o": 1, "s": 2}[p[7]], p))
    kids = [p for p in pictures if p.startswith("Family/Kids/")]
    pictures = [p for p in pictures if not p.startswith("Family/")] + family + kids

    documents = {
        "readme.txt": b"Hello! Pictures from the trip.\n",
        "notes.md": b"# Notes\n\n- day one\n- day two\n",
        "budget.csv": b"item,cost\nfood,120\nhotel,480\n",
        "report.pdf": b"%PDF-1.4\n% not much of a report\n",
        "Docs/A & B <draft>.txt": b"escaped\n",
        "Docs/Caf\u00e9 menu.txt": b"coffee\n",
        "Docs/100% sure #1.txt": b"percent\n",
        "index.html/inside.txt": b"a folder that is named like a page\n",
        "Docs/caf\u00e9.txt": b"short\n",
        "Docs/Quarterly_report-final.version.2026-12-24.pdf": b"%PDF-1.4\n",
        "Docs/a_rather_long_file_name_made_of_many_parts_that_must_wrap_somewhere.txt": b"long\n",
        "Holiday planning/Itinerary for the second week (draft).txt": b"plans\n",
    }
    for rel, data in documents.items():
        write(rel, data)
    return pictures, list(documents)


# ---------------------------------------------------------------- the package


def run(cmd, env=None):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
    return r.returncode, r.stdout.decode("utf-8", "replace")


def build_and_view(out_dir, work):
    src = os.path.join(work, "src")
    pictures, documents = make_sources(src)
    pkg = os.path.join(work, "trip.exe")
    mailpack = os.path.join(out_dir, "mailpack")
    status, text = run([mailpack, "--src", src, "--out", pkg, "--cmd", "readme.txt"])
    if status != 0:
        sys.exit("mailpack failed (%d):\n%s" % (status, text))
    os.chmod(pkg, 0o755)
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    env["XDG_CACHE_HOME"] = os.path.join(work, "cache")
    views = []
    for _ in range(2):
        status, text = run([pkg], env)
        if status != 0:
            sys.exit("the package's stub failed (%d):\n%s" % (status, text))
        m = re.search(r"extracted into (.+)\n", text)
        if not m:
            sys.exit("the stub did not say where the files are:\n" + text)
        views.append((m.group(1), text))
    files = views[0][0]
    if not views[1][1].startswith("already extracted into " + files + "\n"):
        sys.exit("the second view did not reuse the first:\n" + views[1][1])
    page = os.path.join(os.path.dirname(files), "index.html")
    if "open " + os.path.join(files, "readme.txt") not in views[0][1]:
        sys.exit("the stub did not offer the package's document:\n" + views[0][1])
    return page, files, pictures, documents


# ---------------------------------------------------------------- the browser


def browser(chromium, chromedriver, profile):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--disable-dev-shm-usage", "--window-size=1280,800",
                 "--user-data-dir=" + profile):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service(executable_path=chromedriver), options=options)


def wait_for(driver, script, what, limit=60.0):
    """Polls script until it returns true; the limit only keeps a broken page
    from hanging the test."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if driver.execute_script(script):
            return
        time.sleep(0.1)
    sys.exit("timed out waiting for " + what)


def check_page(driver, page, files, pictures, documents, screenshot):
    failures = []
    url = "file://" + urllib.parse.quote(page)
    driver.get(url)
    wait_for(driver, "return document.readyState === 'complete'", "the page to load")

    title = driver.title
    if title != "trip":
        failures.append("title is %r, not 'trip'" % title)
    heading = driver.execute_script("return document.querySelector('h1').textContent")
    if heading != "trip":
        failures.append("heading is %r" % heading)

    # The first picture is on the first screen, and loads there without scrolling.
    wait_for(driver, "var i=document.querySelector('.grid img');return i&&i.complete",
             "the first picture")
    first = driver.execute_script(
        "var i=document.querySelector('.grid img'),r=i.getBoundingClientRect();"
        "return {top:r.top,bottom:r.bottom,h:innerHeight,w:i.naturalWidth,"
        "src:i.getAttribute('src')}")
    if not (first["top"] >= 0 and first["bottom"] <= first["h"]):
        failures.append("the first picture is not on the first screen: %r" % first)
    if first["w"] <= 0:
        failures.append("the first picture did not load: %r" % first)
    if not first["src"].endswith("photo%201.jpg"):
        failures.append("the first picture is %s, not photo 1.jpg" % first["src"])
    if screenshot:
        driver.save_screenshot(screenshot)

    # Scrolled through from top to bottom: the pictures are drawn as they come
    # near (each lazily loaded, every one that is on screen loads), in natural
    # order grouped by folder; the links seen on the way are kept.
    seen, broken, eager, links = {}, set(), set(), set()
    y = 0
    while True:
        driver.execute_script("window.scrollTo(0, arguments[0])", y)
        wait_for(driver, "return Array.prototype.every.call(document.querySelectorAll('.grid img'),"
                 "function(i){var r=i.getBoundingClientRect();"
                 "return !(r.bottom>0&&r.top<innerHeight)||i.complete})", "the pictures on screen")
        for i, href, shown, loaded, loading in driver.execute_script(
                "return Array.prototype.map.call(document.querySelectorAll('.grid a'),function(a){"
                "var i=a.querySelector('img'),r=i.getBoundingClientRect();"
                "return [+a.getAttribute('data-i'),decodeURIComponent(a.getAttribute('href')),"
                "r.bottom>0&&r.top<innerHeight,i.complete&&i.naturalWidth>0,i.loading]})"):
            seen[i] = href
            if shown and not loaded:
                broken.add(href)
            if loading != "lazy":
                eager.add(href)
        links.update(driver.execute_script(
            "return Array.prototype.map.call(document.querySelectorAll('a[href]'),"
            "function(a){return a.href})"))
        if driver.execute_script("return scrollY+innerHeight>=document.documentElement.scrollHeight-1"):
            break
        y += 600
    if len(seen) != len(pictures):
        failures.append("%d pictures shown, %d in the package" % (len(seen), len(pictures)))
    order = [seen[i] for i in sorted(seen)]
    expected = ["files/" + p for p in pictures]
    if order != expected:
        wrong = next(i for i, (a, b) in enumerate(zip(order + [""] * 200, expected)) if a != b)
        failures.append("pictures out of order at %d: %r, expected %r" %
                        (wrong, order[wrong:wrong + 3], expected[wrong:wrong + 3]))
    if eager:
        failures.append("%d pictures do not load lazily" % len(eager))
    if broken:
        failures.append("%d pictures did not load: %s" % (len(broken), sorted(broken)[:5]))

    # Every link resolves to an extracted file.
    root = os.path.realpath(files)
    linked = set()
    for href in links:
        parts = urllib.parse.urlsplit(href)
        path = os.path.realpath(urllib.parse.unquote_to_bytes(parts.path).decode("utf-8", "surrogateescape"))
        if parts.scheme != "file" or not os.path.isfile(path) or not path.startswith(root + os.sep):
            failures.append("link %s is not an extracted file" % href)
        else:
            linked.add(os.path.relpath(path, root))
    for rel in pictures + documents:
        if rel not in linked:
            failures.append("no link to %s" % rel)
    opener = driver.execute_script("var a=document.querySelector('a.open');return a&&a.href")
    if not opener or not opener.endswith("/files/readme.txt"):
        failures.append("no link to the document the command line opens: %r" % opener)

    # The full picture on click, closed again with Escape.
    driver.execute_script("window.scrollTo(0,0)")
    driver.execute_script("document.querySelector('.grid a').click()")
    wait_for(driver, "var l=document.getElementById('lb'),i=l.querySelector('img');"
             "return !l.hidden&&i.complete&&i.naturalWidth>0", "the full picture")
    if screenshot:
        driver.save_screenshot(os.path.splitext(screenshot)[0] + "-picture.png")
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.common.by import By
    driver.find_element(By.TAG_NAME, "body").send_keys(Keys.ESCAPE)
    wait_for(driver, "return document.getElementById('lb').hidden", "the picture to close")
    if screenshot:
        driver.execute_script("document.querySelector('.docs').scrollIntoView()")
        driver.save_screenshot(os.path.splitext(screenshot)[0] + "-documents.png")

    # The grid fits a narrow window too: no sideways scrolling, the first
    # picture still on the first screen.
    driver.set_window_size(420, 860)
    driver.get(url)
    wait_for(driver, "return document.readyState === 'complete'", "the page to load again")
    narrow = driver.execute_script(
        "var r=document.querySelector('.grid img').getBoundingClientRect();"
        "return {top:r.top,bottom:r.bottom,h:innerHeight,w:innerWidth,"
        "scroll:document.documentElement.scrollWidth}")
    if narrow["scroll"] > narrow["w"] or not narrow["bottom"] <= narrow["h"]:
        failures.append("the page does not fit a narrow window: %r" % narrow)

    # A phone's width: the documents stay readable, names wrap only after a
    # separator or a space, never inside a word, and size and date fit.
    driver.set_window_size(400, 860)
    driver.get(url)
    wait_for(driver, "return document.readyState === 'complete'", "the page at 400 px")
    failures += check_rows(driver, "at 400 px")
    if screenshot:
        driver.execute_script("document.querySelector('.docs').scrollIntoView()")
        driver.save_screenshot(os.path.splitext(screenshot)[0] + "-400px.png")

    errors = [e for e in driver.get_log("browser") if e.get("level") == "SEVERE"]
    for e in errors:
        failures.append("console: %s" % e.get("message"))
    return failures


ROWS_CHECK = r"""
var bad=[],out=[],w=innerWidth,scroll=document.documentElement.scrollWidth;
if(scroll>w)out.push('sideways scrolling: '+scroll+' > '+w);
document.querySelectorAll('.docs .row:not(.head)').forEach(function(row){
  var a=row.querySelector('.name a'),walk=document.createTreeWalker(a,NodeFilter.SHOW_TEXT),
      node,prev=null,top=null,text=a.textContent;
  while((node=walk.nextNode())){for(var i=0;i<node.length;i++){var r=document.createRange();
    r.setStart(node,i);r.setEnd(node,i+1);var c=r.getClientRects()[0];if(!c||!c.width)continue;
    if(top!==null&&c.top>top+2&&!/[\/_.\- ]/.test(prev))bad.push(text+' (broken after '+prev+')');
    top=c.top;prev=node.data[i];}}
  ['.num','.when'].forEach(function(s){var e=row.querySelector(s),r=e.getBoundingClientRect();
    if(r.right>w+0.5||r.left<0||e.scrollWidth>e.clientWidth+1)out.push(text+': '+s+' does not fit');});
});
return out.concat(bad);
"""


def check_rows(driver, where):
    return ["%s: %s" % (where, p) for p in driver.execute_script(ROWS_CHECK)]


def large_page(out_dir, work, count, chromium, chromedriver, screenshot):
    """A package of count small documents: how long its page takes to open,
    and that its last file is drawn once scrolled to."""
    src = os.path.join(work, "large")
    for i in range(count):
        folder = os.path.join(src, "Folder %03d" % (i // 500))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "IMG_%05d_scan-copy.txt" % i), "wb") as f:
            f.write(b"x")
    pkg = os.path.join(work, "large.exe")
    status, text = run([os.path.join(out_dir, "mailpack"), "--src", src, "--out", pkg])
    if status != 0:
        sys.exit("mailpack failed (%d):\n%s" % (status, text))
    os.chmod(pkg, 0o755)
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    env["XDG_CACHE_HOME"] = os.path.join(work, "cache")
    status, text = run([pkg], env)
    m = re.search(r"extracted into (.+)\n", text)
    if status != 0 or not m:
        sys.exit("the stub failed (%d):\n%s" % (status, text))
    page = os.path.join(os.path.dirname(m.group(1)), "index.html")
    failures = []
    driver = browser(chromium, chromedriver, os.path.join(work, "profile-large"))
    try:
        for width in (1280, 400):
            driver.set_window_size(width, 860)
            start = time.monotonic()
            driver.get("file://" + urllib.parse.quote(page))
            wait_for(driver, "return document.readyState==='complete'&&"
                     "document.querySelectorAll('.docs .row').length>1", "the large page")
            took = time.monotonic() - start
            rows = driver.execute_script("return document.querySelectorAll('.docs .row').length")
            print("large page: %d files, %.1f MB, opened in %.2f s at %d px with %d rows drawn" %
                  (count, os.path.getsize(page) / 1e6, took, width, rows))
            if rows > 2000:
                failures.append("%d rows drawn at once for %d files" % (rows, count))
            failures += check_rows(driver, "large page at %d px" % width)
            if screenshot:
                driver.save_screenshot(os.path.splitext(screenshot)[0] + "-large-%d.png" % width)
            driver.execute_script("window.scrollTo(0, document.documentElement.scrollHeight)")
            last = "IMG_%05d_scan-copy.txt" % (count - 1)
            wait_for(driver, "window.scrollTo(0, document.documentElement.scrollHeight);"
                     "var a=document.querySelectorAll('.docs .name a');"
                     "return a.length&&a[a.length-1].textContent.indexOf(%r)>=0" % last,
                     "the last file to be drawn")
            if screenshot:
                driver.save_screenshot(os.path.splitext(screenshot)[0] + "-large-%d-end.png" % width)
    finally:
        driver.quit()
    return failures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out-dir", required=True)
    ap.add_argument("--chromium", default=shutil.which("chromium") or "")
    ap.add_argument("--chromedriver", default=shutil.which("chromedriver") or "")
    ap.add_argument("--screenshot", default="")
    ap.add_argument("--keep", action="store_true", help="keep the scratch folder")
    ap.add_argument("--large", type=int, default=0,
                    help="also open the page of a package of this many files")
    args = ap.parse_args()
    if not args.chromium or not args.chromedriver:
        sys.exit("chromium and chromedriver are needed (give --chromium and --chromedriver)")

    work = tempfile.mkdtemp(prefix="index-page-")
    try:
        page, files, pictures, documents = build_and_view(args.out_dir, work)
        driver = browser(args.chromium, args.chromedriver, os.path.join(work, "profile"))
        try:
            failures = check_page(driver, page, files, pictures, documents, args.screenshot)
        finally:
            driver.quit()
        if args.large:
            failures += large_page(args.out_dir, work, args.large, args.chromium,
                                   args.chromedriver, args.screenshot)
    finally:
        if args.keep:
            print("scratch folder kept: " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAIL: " + f)
    if failures:
        return 1
    print("ok: %d pictures, %d documents%s" % (len(pictures), len(documents),
          ", screenshot " + args.screenshot if args.screenshot else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
