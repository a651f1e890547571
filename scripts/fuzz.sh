#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a short fixed time
# (seconds per target: first argument, default 20) on its seed corpus, as
# many at once as there are cores; each target's last lines are shown when
# it ends (all of it when the target found a fault). Fails when a target
# finds a fault.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-20}
bash scripts/setup-debian.sh
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DPK_FUZZ=ON -DPK_WERROR=ON >/dev/null
ninja -C build-fuzz
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fuzz_one() {
  local fuzzer=$1 secs=$2 work=$3 name status=0
  name=${fuzzer##*/fuzz_}
  mkdir -p "$work/$name"
  local corpus=()
  [ -d "fuzz/corpus/$name" ] && corpus=("fuzz/corpus/$name")
  "$fuzzer" -max_total_time="$secs" -rss_limit_mb=2048 -timeout=10 -print_final_stats=0 \
    -artifact_prefix="$work/$name/" "$work/$name" "${corpus[@]}" >"$work/$name.log" 2>&1 || status=$?
  # The whole log of a target that found a fault, the last lines otherwise.
  { echo "== fuzzed $name for ${secs}s"
    if [ "$status" = 0 ]; then tail -n 3 "$work/$name.log"; else cat "$work/$name.log"; fi
  } | flock "$work" cat
  return "$status"
}
export -f fuzz_one
shopt -s nullglob
fuzzers=()
for f in build-fuzz/fuzz/fuzz_*; do [ -x "$f" ] && fuzzers+=("$f"); done
printf '%s\n' "${fuzzers[@]}" | xargs -P "$(nproc)" -I{} bash -c 'fuzz_one "$@"' _ {} "$secs" "$work"
