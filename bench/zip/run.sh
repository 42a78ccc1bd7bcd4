#!/usr/bin/env bash
# pack against Info-ZIP's zip on (a) 500 MB of photo-like files and (b) 50 MB
# of text, same trees, same run; the same text with 1, 2 and every worker
# (the archives must be identical); pack's peak memory on 60,000 small files
# and on one 4 GiB file; zlib against libdeflate on pack's pieces.
# Usage: bash bench/zip/run.sh [BENCH_ZIP binary]   (BENCH_ZIP_HUGE=0 skips the 4 GiB file)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="${1:-${BENCH_ZIP:-$here/../../build/linux/bench/bench_zip}}"
[ -x "$bin" ] || { echo "bench_zip not built: $bin"; exit 1; }
deflate_bin="$(dirname "$bin")/bench_deflate"
work="$(mktemp -d /tmp/bench-zip-XXXXXX)"
trap 'rm -rf "$work"' EXIT
cores=$(nproc)

# (a) photos: the shared photo-like tree.
python3 "$here/../photos.py" "$work/photos" 500
python3 - "$work" <<'PY'
import os, random, sys
work = sys.argv[1]
rnd = random.Random(7)
# (b) text: words of a Zipf-like vocabulary, varied line lengths, 100 files.
vocab = ["".join(rnd.choice("etaoinshrdlucmfwypvbgkqjxz") for _ in range(rnd.randint(2, 11)))
         for _ in range(6000)]
weights = [1.0 / (r + 1) for r in range(len(vocab))]
lines = []
for k in range(100):
    d = os.path.join(work, "text", "part%d" % (k % 5))
    os.makedirs(d, exist_ok=True)
    out, size = [], 0
    while size < 500 * 1000:
        line = " ".join(rnd.choices(vocab, weights, k=rnd.randint(3, 18)))
        line = line[0].upper() + line[1:] + rnd.choice([".", ",", ";", "?", "!"]) + "\n"
        out.append(line)
        size += len(line)
    lines.extend(out[:200])
    with open(os.path.join(d, "doc%03d.txt" % k), "w") as f:
        f.write("".join(out))
# (c) 60,000 small files of 2 to 8 KB of that text, 600 folders.
for k in range(60000):
    d = os.path.join(work, "many", "d%03d" % (k // 100))
    if k % 100 == 0:
        os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%05d.txt" % k), "w") as f:
        n = rnd.randint(2000, 8000)
        s = "".join(lines[(k + i) % len(lines)] for i in range(60))
        f.write((s * (n // max(len(s), 1) + 1))[:n])
PY

cd "$work"
sync
cat photos/*/* text/*/* >/dev/null  # both tools start from a warm cache

row() {  # name tree
  local name=$1 tree=$2
  read -r pt psize prss < <("$bin" "$work/$name-pack.zip" "$tree")
  local zs ze
  zs=$(date +%s.%N)
  zip -r -5 -q "$work/$name-zip.zip" "$tree"
  ze=$(date +%s.%N)
  local zt zsize
  zt=$(awk -v a="$zs" -v b="$ze" 'BEGIN { print b - a }')
  zsize=$(stat -c %s "$work/$name-zip.zip")
  printf "%-7s pack %7.2f s %12d B | zip %7.2f s %12d B | speed x%6.2f  size %6.4f | pack max RSS %d KiB\n" \
    "$name" "$pt" "$psize" "$zt" "$zsize" "$(awk -v a="$zt" -v b="$pt" 'BEGIN { print a / b }')" \
    "$(awk -v a="$psize" -v b="$zsize" 'BEGIN { print a / b }')" "$prss"
  unzip -tqq "$work/$name-pack.zip" >/dev/null || echo "$name: pack's archive fails unzip -t"
  rm -f "$work/$name-pack.zip" "$work/$name-zip.zip"
}
echo "bench zip ($cores cores): speed = zip time / pack time, size = pack bytes / zip bytes"
row photos photos
row text text

echo "workers (TRALVO_JOBS) on the text tree: seconds, and whether the archive equals the 1-worker one"
for j in 1 2 "$cores"; do
  read -r t _ _ < <(TRALVO_JOBS=$j "$bin" "$work/jobs-$j.zip" text)
  same=yes
  cmp -s "$work/jobs-1.zip" "$work/jobs-$j.zip" || same=NO
  printf "  %3d workers %7.2f s  identical %s\n" "$j" "$t" "$same"
done
rm -f "$work"/jobs-*.zip

read -r t size rss < <("$bin" "$work/many.zip" many)
printf "60,000 small files: %.2f s, %d B, pack max RSS %d KiB\n" "$t" "$size" "$rss"
rm -rf "$work/many.zip" "$work/many"

if [ "${BENCH_ZIP_HUGE:-1}" != 0 ]; then
  python3 - "$work/huge.txt" <<'PY'
import sys
block = open(sys.argv[1].rsplit("/", 1)[0] + "/text/part0/doc000.txt", "rb").read()
block = (block * (64 * 1024 * 1024 // len(block) + 1))[: 64 * 1024 * 1024]
with open(sys.argv[1], "wb") as f:
    for _ in range(64):
        f.write(block)
PY
  read -r t size rss < <("$bin" "$work/huge.zip" huge.txt)
  printf "one 4 GiB file: %.2f s, %d B, pack max RSS %d KiB\n" "$t" "$size" "$rss"
  rm -f "$work/huge.zip" "$work/huge.txt"
fi

if [ -x "$deflate_bin" ]; then
  echo "one thread, pieces of the text tree (pack takes libdeflate for whole entries at levels 1..6):"
  for l in 1 5 6 9; do "$deflate_bin" "$l" text/*/*; done
fi
