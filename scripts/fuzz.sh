#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a short fixed time
# (seconds per target: first argument, default 20) on its seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-20}
bash scripts/setup-debian.sh
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DPK_FUZZ=ON -DPK_WERROR=ON >/dev/null
ninja -C build-fuzz
shopt -s nullglob
for fuzzer in build-fuzz/fuzz/fuzz_*; do
  [ -x "$fuzzer" ] || continue
  name=${fuzzer##*/fuzz_}
  work=$(mktemp -d)
  corpus=()
  [ -d "fuzz/corpus/$name" ] && corpus=("fuzz/corpus/$name")
  echo "== fuzzing $name for ${secs}s"
  "$fuzzer" -max_total_time="$secs" -rss_limit_mb=2048 -timeout=10 -print_final_stats=0 \
    -artifact_prefix="$work/" "$work" "${corpus[@]}" 2>&1 | tail -n 3
  rm -rf "$work"
done
