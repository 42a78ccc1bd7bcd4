#!/usr/bin/env bash
# pack against Info-ZIP's zip on (a) 500 MB of photo-like files and (b) 50 MB
# of text, same trees, same run; then pack's peak memory on a small and the
# large input. Usage: bash bench/zip/run.sh [BENCH_ZIP binary]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="${1:-${BENCH_ZIP:-$here/../../build/linux/bench/bench_zip}}"
[ -x "$bin" ] || { echo "bench_zip not built: $bin"; exit 1; }
work="$(mktemp -d /tmp/bench-zip-XXXXXX)"
trap 'rm -rf "$work"' EXIT

# (a) photos: the shared photo-like tree.
python3 "$here/../photos.py" "$work/photos" 500
python3 - "$work" <<'PY'
import os, random, sys
work = sys.argv[1]
rnd = random.Random(7)
# A small tree of the same kind, for the memory figure.
os.makedirs(os.path.join(work, "small"), exist_ok=True)
for k in range(3):
    with open(os.path.join(work, "small", "s%d.jpg" % k), "wb") as f:
        f.write(b"\xff\xd8\xff\xe0" + os.urandom(3 * 1000 * 1000))
# (b) text: words of a Zipf-like vocabulary, varied line lengths, 100 files.
vocab = ["".join(rnd.choice("etaoinshrdlucmfwypvbgkqjxz") for _ in range(rnd.randint(2, 11)))
         for _ in range(6000)]
weights = [1.0 / (r + 1) for r in range(len(vocab))]
for k in range(100):
    d = os.path.join(work, "text", "part%d" % (k % 5))
    os.makedirs(d, exist_ok=True)
    out, size = [], 0
    while size < 500 * 1000:
        line = " ".join(rnd.choices(vocab, weights, k=rnd.randint(3, 18)))
        line = line[0].upper() + line[1:] + rnd.choice([".", ",", ";", "?", "!"]) + "\n"
        out.append(line)
        size += len(line)
    with open(os.path.join(d, "doc%03d.txt" % k), "w") as f:
        f.write("".join(out))
PY

cd "$work"
sync
cat photos/*/* text/*/* small/* >/dev/null  # both tools start from a warm cache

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
echo "bench zip: speed = zip time / pack time, size = pack bytes / zip bytes"
row photos photos
row text text
read -r _ _ small_rss < <("$bin" "$work/small.zip" small)
echo "pack max RSS: small input (9 MB) $small_rss KiB; large input: see the photos row"
