#!/usr/bin/env bash
# bench/build: MakeEXE32 and MakeEXE on a photo-like tree, side by side with
# `cat` of all its files and `zip -r -5`; then the scaling of MakeEXE on a
# folder of small files with long names. Usage: bench/build/run.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/linux}
bench=$build/bench/bench_build
lib=$build/out
[ -x "$bench" ] || { echo "bench/build: build $bench first (bash bench/run.sh)"; exit 1; }
work=$(mktemp -d /tmp/bench-build-XXXXXX)
trap 'rm -rf "$work"' EXIT

# The photo-like tree of bench/zip: 500 MB of incompressible files.
python3 "$root/bench/photos.py" "$work/photos" 500

t() { local s=$(date +%s.%N); "$@" >/dev/null 2>&1; echo "$(date +%s.%N) - $s" | bc; }
catTime=$(t sh -c "find '$work/photos' -type f -exec cat {} + > '$work/cat.out'"); rm -f "$work/cat.out"
zipTime=$(t sh -c "cd '$work/photos' && zip -r -5 -q '$work/zip.zip' ."); rm -f "$work/zip.zip"
read -r _ exe32 < <("$bench" "$lib" "$work/photos" "$work" | grep '^exe32')
read -r _ exe < <("$bench" "$lib" "$work/photos" "$work" | grep '^exe ')

printf '%-22s %9s %12s\n' "500 MB photo tree" seconds "x cat"
for row in "cat:$catTime" "zip -r -5:$zipTime" "MakeEXE32:$exe32" "MakeEXE:$exe"; do
  name=${row%%:*}; secs=${row#*:}
  printf '%-22s %9.3f %12.2f\n' "$name" "$secs" "$(echo "$secs / $catTime" | bc -l)"
done
echo "targets: MakeEXE32 <= 1.5 x cat, MakeEXE <= 2 x cat"
rm -rf "$work/photos"

# Scaling: 20,000 and 40,000 small files with long names.
for n in 20000 40000; do
  python3 - "$work/small$n" "$n" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
os.makedirs(root)
for i in range(n):
    with open(os.path.join(root, "A rather long file name %06d.text" % i), "w") as f:
        f.write("small file %d\n" % i)
PY
done
read -r _ s20 < <("$bench" "$lib" "$work/small20000" "$work" | grep '^exe ')
read -r _ s40 < <("$bench" "$lib" "$work/small40000" "$work" | grep '^exe ')
printf 'MakeEXE on 20,000 long-named files: %.3f s; on 40,000: %.3f s; ratio %.2f (target <= 2.2)\n' \
  "$s20" "$s40" "$(echo "$s40 / $s20" | bc -l)"
