#!/usr/bin/env bash
# bench/table: both builds side by side with cat, zip -r -5, tar | pigz -5 and
# 7z -tzip -mx5 on three corpora (text, small files, photos), then the list
# scaling, two cores, system calls per file and peak memory; every target is
# checked and a missed one is flagged "MISSED".
#
#   bench/table/run.sh [BUILD_DIR] [rows...]
#   rows: text small photos list cores stat rss big  scale tiny mailpack overhead extract
#
# The rows after "big" hold the speed and size targets, each ratio printed
# beside its reference tool, measured side by side in one run:
#   scale     text and small files on 2, 7 and 15 cores (taskset, TRALVO_JOBS):
#             MakeEXE32 faster than tar | pigz -5 on the same cores, the workers
#             busy >= 70 % of the wall time ((user + system) / (wall x cores)),
#             MakeEXE within 1.25 x MakeEXE32
#   tiny      200,000 tiny files: >= 3 x faster than zip -r -5, within 1.2 x pigz
#   mailpack  mailpack adds at most 10 % to the library's own time (each corpus)
#   overhead  the long-name package's bytes besides its payload <= 250 kB on
#             Linux, <= 300 kB on Windows (the win32 preset's companions, wine)
#   extract   the stub's --extract faster than 7z x and >= 3 x faster than
#             unzip -q, --check >= 3 x faster than unzip -tq (15 cores), view
#             mode's first open within 1.1 x --extract
# BENCH_CORES (default "2 7 15", each capped at the machine's) picks the cores.
#
# Corpora are made once under $BENCH_WORK (default /tmp/tralvo-bench) from this
# machine's own files (bench/corpus.py) and kept for the next run. Outputs go
# to $BENCH_OUT (default $BENCH_WORK/out): give each concurrent run its own.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/linux}
shift || true
rows=("$@")
[ ${#rows[@]} -eq 0 ] && rows=(text small photos list cores stat rss scale tiny mailpack overhead extract)
bench=$build/bench/bench_build
lib=$build/out
[ -x "$bench" ] || { echo "bench/table: build $bench first (bash bench/run.sh)"; exit 1; }
work=${BENCH_WORK:-/tmp/tralvo-bench}
runs=${BENCH_RUNS:-3}
cores=$(nproc)
out=${BENCH_OUT:-$work/out}
mkdir -p "$work" "$out"
trap 'rm -rf "$out"' EXIT

make_corpus() { local kind=$1; shift; [ -f "$work/$kind.done" ] || { rm -rf "${work:?}/$kind"; python3 "$root/bench/corpus.py" "$kind" "$work/$kind" "$@" >/dev/null; touch "$work/$kind.done"; }; }

# mean seconds of one command, warm cache (hyperfine)
mean() {
  local json=$out/h.json
  hyperfine -N --style none --warmup 1 --runs "$runs" --export-json "$json" "$@" >/dev/null 2>&1 ||
    hyperfine --style none --warmup 1 --runs "$runs" --export-json "$json" "$@" >/dev/null
  python3 -c 'import json,sys; print("%.3f" % json.load(open(sys.argv[1]))["results"][0]["mean"])' "$json"
}
sh_mean() { local json=$out/h.json; hyperfine --style none --warmup 1 --runs "$runs" --export-json "$json" "$1" >/dev/null;
  python3 -c 'import json,sys; print("%.3f" % json.load(open(sys.argv[1]))["results"][0]["mean"])' "$json"; }
ratio() { echo "scale=2; $1 / $2" | bc -l; }
missed=0
check() {  # check LABEL VALUE OP LIMIT
  if [ "$(echo "$2 $3 $4" | bc -l)" = 1 ]; then printf '  ok      %s: %s (target %s %s)\n' "$1" "$2" "$3" "$4"
  else printf '  MISSED  %s: %s (target %s %s)\n' "$1" "$2" "$3" "$4"; missed=$((missed + 1)); fi
}

declare -A T S
measure() {  # measure CORPUS: fills T[tool] (seconds) and S[tool] (bytes)
  local dir=$work/$1
  T[cat]=$(sh_mean "find '$dir' -type f -exec cat {} + > '$out/cat.out'"); rm -f "$out/cat.out"
  T[zip]=$(sh_mean "rm -f '$out/z.zip'; cd '$dir' && zip -r -5 -q '$out/z.zip' .")
  S[zip]=$(stat -c %s "$out/z.zip"); rm -f "$out/z.zip"
  T[pigz]=$(sh_mean "tar -cf - -C '$dir' . | pigz -5 -p $cores > '$out/t.tgz'"); rm -f "$out/t.tgz"
  T[7z]=$(sh_mean "rm -f '$out/s.zip'; 7z a -tzip -mx5 -bso0 -bsp0 '$out/s.zip' '$dir/.'"); rm -f "$out/s.zip"
  T[exe32]=$(mean "$bench $lib $dir $out exe32")
  T[exe]=$(mean "$bench $lib $dir $out exe")
  BENCH_KEEP=1 "$bench" "$lib" "$dir" "$out" exe32; S[exe32]=$(stat -c %s "$out/trip.exe")
  BENCH_KEEP=1 "$bench" "$lib" "$dir" "$out" exe; S[exe]=$(stat -c %s "$out/mail.zip")
  rm -f "$out/trip.exe" "$out/mail.zip"
  printf '%-8s %8s %9s %11s %8s %10s %8s   (s; %d cores)\n' "$1" cat "zip -r -5" "pigz -5 -p$cores" "7z -mx5" MakeEXE32 MakeEXE "$cores"
  printf '%-8s %8s %9s %11s %8s %10s %8s\n' "" "${T[cat]}" "${T[zip]}" "${T[pigz]}" "${T[7z]}" "${T[exe32]}" "${T[exe]}"
  printf '%-8s sizes: zip %d, MakeEXE32 package %d (%.4f x zip), MakeEXE archive %d\n' "" "${S[zip]}" "${S[exe32]}" \
    "$(ratio "${S[exe32]}" "${S[zip]}")" "${S[exe]}"
}

# taskset's CPU list for the first n cores
cpus() { echo "0-$(( $1 - 1 ))"; }
# busy share of n cores during one run of a command: (user + system) / (wall x n)
busy() {
  local n=$1; shift
  /usr/bin/time -f '%e %U %S' -o "$out/busy" "$@" >/dev/null 2>&1
  awk -v n="$n" '{ if ($1 > 0) printf "%.2f", ($2 + $3) / ($1 * n); else print 0 }' "$out/busy"
}
core_list() {
  local c
  for c in ${BENCH_CORES:-2 7 15}; do [ "$c" -le "$cores" ] && echo "$c"; done
}

echo "bench/table on $(nproc) cores, $runs runs each, warm cache; corpora in $work"
echo "load average now: $(cut -d' ' -f1-3 /proc/loadavg) (a shared machine makes every figure noisy)"
for row in "${rows[@]}"; do
  case "$row" in
    text)
      make_corpus text 300; measure text
      check "text: zip / MakeEXE32" "$(ratio "${T[zip]}" "${T[exe32]}")" ">=" 8
      check "text: MakeEXE32 size / zip size" "$(echo "scale=4; ${S[exe32]} / ${S[zip]}" | bc -l)" "<=" 1.01
      check "text: zip / MakeEXE" "$(ratio "${T[zip]}" "${T[exe]}")" ">=" 6
      check "text: MakeEXE32 / pigz (same cores)" "$(ratio "${T[exe32]}" "${T[pigz]}")" "<=" 1.25 ;;
    small)
      make_corpus small 60000 300; measure small
      check "small: zip / MakeEXE32" "$(ratio "${T[zip]}" "${T[exe32]}")" ">=" 5
      check "small: zip / MakeEXE" "$(ratio "${T[zip]}" "${T[exe]}")" ">=" 5 ;;
    photos)
      make_corpus photos 500; measure photos
      check "photos: MakeEXE32 / cat" "$(ratio "${T[exe32]}" "${T[cat]}")" "<=" 1.5
      check "photos: MakeEXE / cat" "$(ratio "${T[exe]}" "${T[cat]}")" "<=" 3 ;;
    list)
      make_corpus list 8000
      find "$work/list" -type f | sort > "$out/l8000"
      head -n 1000 "$out/l8000" > "$out/l1000"
      l1=$(mean "$bench $lib @$out/l1000 $out exe32"); l8=$(mean "$bench $lib @$out/l8000 $out exe32")
      printf 'list     MakeEXE32 on a list of 1000 files %s s, of 8000 files %s s\n' "$l1" "$l8"
      check "list: 8000 / 1000" "$(ratio "$l8" "$l1")" "<=" 10 ;;
    cores)
      make_corpus text 300
      z2=$(sh_mean "rm -f '$out/z.zip'; cd '$work/text' && taskset -c 0,1 zip -r -5 -q '$out/z.zip' ."); rm -f "$out/z.zip"
      e2=$(mean "taskset -c 0,1 $bench $lib $work/text $out exe32")
      printf 'cores    on 2 cores (taskset), text: zip %s s, MakeEXE32 %s s\n' "$z2" "$e2"
      check "2 cores, text: zip / MakeEXE32" "$(ratio "$z2" "$e2")" ">=" 1.8 ;;
    stat)
      make_corpus small 60000 300
      files=$(find "$work/small" -type f | wc -l)
      strace -f -c -o "$out/strace" "$bench" "$lib" "$work/small" "$out" exe >/dev/null 2>&1 || true
      calls=$(awk '$NF ~ /stat/ && $4 ~ /^[0-9]+$/ {s += $4} END {print s + 0}' "$out/strace")
      printf 'stat     MakeEXE on %d files: %d stat-family calls, %.2f per file\n' "$files" "$calls" "$(ratio "$calls" "$files")"
      check "stat calls per file (MakeEXE walk)" "$(ratio "$calls" "$files")" "<=" 4 ;;
    rss)
      make_corpus small 60000 300
      for b in exe32 exe; do
        /usr/bin/time -f %M -o "$out/rss" "$bench" "$lib" "$work/small" "$out" "$b" >/dev/null
        printf 'rss      %-6s on 60,000 small files: peak %d MiB\n' "$b" "$(( $(cat "$out/rss") / 1024 ))"
      done ;;
    big)
      if [ ! -f "$work/big.done" ]; then
        make_corpus text 300; mkdir -p "$work/big"
        find "$work/text" -type f -print0 | sort -z | xargs -0 cat > "$out/one"
        : > "$work/big/one.txt"
        while [ "$(stat -c %s "$work/big/one.txt")" -lt $((4 * 1024 * 1024 * 1024)) ]; do cat "$out/one" >> "$work/big/one.txt"; done
        rm -f "$out/one"; touch "$work/big.done"
      fi
      zb=$(sh_mean "rm -f '$out/z.zip'; cd '$work/big' && zip -5 -q '$out/z.zip' one.txt"); rm -f "$out/z.zip"
      pb=$(sh_mean "pigz -5 -p $cores < '$work/big/one.txt' > '$out/one.gz'"); rm -f "$out/one.gz"
      /usr/bin/time -f '%e %M' -o "$out/rss" "$bench" "$lib" "$work/big" "$out" exe32 >/dev/null
      read -r eb rb < "$out/rss"
      printf 'big      one %d-byte text file: zip %s s, pigz -p%d %s s, MakeEXE32 %s s, peak %d MiB\n' \
        "$(stat -c %s "$work/big/one.txt")" "$zb" "$cores" "$pb" "$eb" "$((rb / 1024))" ;;
    scale)
      for kind in text small; do
        [ "$kind" = text ] && make_corpus text 300 || make_corpus small 60000 300
        dir=$work/$kind
        printf '%s: %s files, %s MB\n' "$kind" "$(find "$dir" -type f | wc -l)" "$(du -sm "$dir" | cut -f1)"
        for n in $(core_list); do
          p=$(sh_mean "tar -cf - -C '$dir' . | taskset -c $(cpus "$n") pigz -5 -p $n > '$out/t.tgz'"); rm -f "$out/t.tgz"
          e32=$(TRALVO_JOBS=$n mean "taskset -c $(cpus "$n") $bench $lib $dir $out exe32")
          e=$(TRALVO_JOBS=$n mean "taskset -c $(cpus "$n") $bench $lib $dir $out exe")
          b=$(TRALVO_JOBS=$n busy "$n" taskset -c "$(cpus "$n")" "$bench" "$lib" "$dir" "$out" exe32)
          printf '  %2d cores: pigz -5 %s s, MakeEXE32 %s s, MakeEXE %s s, workers busy %s\n' "$n" "$p" "$e32" "$e" "$b"
          check "$kind, $n cores: MakeEXE32 / pigz" "$(ratio "$e32" "$p")" "<" 1
          check "$kind, $n cores: busy share" "$b" ">=" 0.70
          check "$kind, $n cores: MakeEXE / MakeEXE32" "$(ratio "$e" "$e32")" "<=" 1.25
        done
      done ;;
    tiny)
      make_corpus tiny 200000; dir=$work/tiny
      printf 'tiny: %s files, %s MB\n' "$(find "$dir" -type f | wc -l)" "$(du -sm --apparent-size "$dir" | cut -f1)"
      z=$(sh_mean "rm -f '$out/z.zip'; cd '$dir' && zip -r -5 -q '$out/z.zip' ."); rm -f "$out/z.zip"
      p=$(sh_mean "tar -cf - -C '$dir' . | pigz -5 -p $cores > '$out/t.tgz'"); rm -f "$out/t.tgz"
      e32=$(mean "$bench $lib $dir $out exe32")
      printf '  zip -r -5 %s s, pigz -5 -p%d %s s, MakeEXE32 %s s\n' "$z" "$cores" "$p" "$e32"
      check "tiny: zip / MakeEXE32" "$(ratio "$z" "$e32")" ">=" 3
      check "tiny: MakeEXE32 / pigz" "$(ratio "$e32" "$p")" "<=" 1.2 ;;
    mailpack)
      for kind in text small photos tiny; do
        case $kind in text) make_corpus text 300 ;; small) make_corpus small 60000 300 ;;
          photos) make_corpus photos 500 ;; tiny) make_corpus tiny 200000 ;; esac
        dir=$work/$kind
        # bench_build removes its package inside the timed run; so does this
        # one, so that neither leaves one behind to be written back meanwhile
        # or replaced by the next run.
        l=$(mean "$bench $lib $dir $out exe32")
        m=$(sh_mean "'$lib/mailpack' -q --src '$dir' --out '$out/m.exe' && rm -f '$out/m.exe'")
        printf 'mailpack %-6s library %s s, mailpack %s s (%s files, %s MB; %d cores, load %s)\n' "$kind" "$l" "$m" \
          "$(find "$dir" -type f | wc -l)" "$(du -sm --apparent-size "$dir" | cut -f1)" "$cores" "$(cut -d' ' -f1 /proc/loadavg)"
        check "mailpack / library, $kind" "$(ratio "$m" "$l")" "<=" 1.10
      done ;;
    overhead)
      mkdir -p "$out/one"; echo "one small file" > "$out/one/a.txt"
      "$lib/mailpack" -q --src "$out/one" --out "$out/one.exe" >/dev/null 2>&1
      total=$(stat -c %s "$out/one.exe")
      payload=$("$out/one.exe" --list --records | awk '$1 == "zip" {s += $2} END {print s + 0}')
      o=$(( (total - payload) / 1000 ))
      printf 'overhead long-name package: %d bytes, payload %d: %d kB besides it (stub %d, unpack.dll %d)\n' \
        "$total" "$payload" "$o" "$(stat -c %s "$lib/expvw32.exe")" "$(stat -c %s "$lib/unpack.dll")"
      check "overhead kB (Linux)" "$o" "<=" 250
      # Windows: the same file with the win32 build's companions (mailpack
      # --for windows finds them in a build tree beside this one), the records
      # read by the package itself under Wine.
      wdir=$(ls -d "$lib"/companions/windows "$root"/build/*/out/companions/windows 2>/dev/null | head -n 1 || true)
      if [ -n "$wdir" ] && command -v wine >/dev/null &&
         "$lib/mailpack" -q --for windows --src "$out/one" --out "$out/onew.exe" >/dev/null 2>&1; then
        total=$(stat -c %s "$out/onew.exe")
        payload=$(WINEDEBUG=-all wine "$out/onew.exe" --list --records 2>/dev/null | tr -d '\r' |
                  awk '$1 == "zip" {s += $2} END {print s + 0}')
        o=$(( (total - payload) / 1000 ))
        printf 'overhead long-name package for Windows: %d bytes, payload %d: %d kB besides it (stub %d, unpack.dll %d)\n' \
          "$total" "$payload" "$o" "$(stat -c %s "$wdir/expvw32.exe")" "$(stat -c %s "$wdir/unpack.dll")"
        check "overhead kB (Windows)" "$o" "<=" 300
      else
        echo "overhead for Windows: not measured (needs the win32 preset's companions and wine)"
      fi
      rm -rf "$out/one" "$out/one.exe" "$out/onew.exe" ;;
    extract)
      # Each extraction goes into a fresh folder; the removal of the last one
      # is not timed (hyperfine --prepare). The first open of view mode runs
      # on a fresh cache with no desktop, so that nothing is opened.
      for kind in text small; do
        [ "$kind" = text ] && make_corpus text 300 || make_corpus small 60000 300
        dir=$work/$kind
        "$lib/mailpack" -q --src "$dir" --out "$out/x.exe" >/dev/null 2>&1
        (cd "$dir" && zip -r -5 -q "$out/x.zip" .)
        fresh() { local json=$out/h.json; hyperfine --style none --warmup 1 --runs "$runs" --prepare "rm -rf '$out/xd' '$out/vc'" \
          --export-json "$json" "$1" >/dev/null
          python3 -c 'import json,sys; print("%.3f" % json.load(open(sys.argv[1]))["results"][0]["mean"])' "$json"; }
        ex=$(fresh "'$out/x.exe' --extract '$out/xd' >/dev/null")
        vw=$(fresh "env -u DISPLAY -u WAYLAND_DISPLAY XDG_CACHE_HOME='$out/vc' '$out/x.exe' >/dev/null")
        uz=$(fresh "unzip -q -d '$out/xd' '$out/x.zip'")
        sz=$(fresh "7z x -bso0 -bsp0 -o'$out/xd' '$out/x.zip'")
        ck=$(sh_mean "'$out/x.exe' --check >/dev/null")
        ut=$(sh_mean "unzip -tq '$out/x.zip' >/dev/null")
        printf 'extract %-5s %s files, %s MB, %d cores: --extract %s s, unzip -q %s s, 7z x %s s; view %s s; --check %s s, unzip -tq %s s\n' \
          "$kind" "$(find "$dir" -type f | wc -l)" "$(du -sm "$dir" | cut -f1)" "$cores" "$ex" "$uz" "$sz" "$vw" "$ck" "$ut"
        check "$kind: --extract / 7z x" "$(ratio "$ex" "$sz")" "<" 1
        check "$kind: unzip -q / --extract" "$(ratio "$uz" "$ex")" ">=" 3
        check "$kind: unzip -tq / --check" "$(ratio "$ut" "$ck")" ">=" 3
        check "$kind: view / --extract" "$(ratio "$vw" "$ex")" "<=" 1.1
        rm -rf "$out/xd" "$out/vc" "$out/x.exe" "$out/x.zip"
      done ;;
    *) echo "bench/table: unknown row $row" ;;
  esac
done
[ "$missed" -eq 0 ] && echo "every target met" || echo "$missed target(s) MISSED"
