#!/usr/bin/env bash
# Builds the linux preset and runs the benchmarks: bash bench/run.sh [copy|zip|build ...]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)" >/dev/null
which=("$@")
[ ${#which[@]} -eq 0 ] && which=(copy zip build)
for b in "${which[@]}"; do
  case "$b" in
    copy) build/linux/bench/bench_copy ;;
    *) [ -x "bench/$b/run.sh" ] && bash "bench/$b/run.sh" || echo "bench $b: not built" ;;
  esac
done
