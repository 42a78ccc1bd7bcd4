#!/usr/bin/env bash
# Builds the linux preset and runs the benchmarks (never part of the tests):
#   bash bench/run.sh [table|copy|zip|build ...]   (default: table)
# table prints both builds side by side with cat, zip, pigz and 7z on three
# corpora and flags every target it misses; see bench/table/run.sh for rows.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup
bash bench/setup
jobs=${TRALVO_JOBS_BUILD:-$(nproc)}
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$jobs" >/dev/null
which=("$@")
[ ${#which[@]} -eq 0 ] && which=(table)
for b in "${which[@]}"; do
  case "$b" in
    copy) build/linux/bench/bench_copy ;;
    *) [ -x "bench/$b/run.sh" ] && bash "bench/$b/run.sh" || echo "bench $b: not built" ;;
  esac
done
