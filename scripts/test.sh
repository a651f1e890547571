#!/usr/bin/env bash
# Builds everything with warnings as errors and runs the whole test suite.
# With --sanitize: the same in a build with AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh
dir=build
args=(-DPK_WERROR=ON -DPK_REQUIRE_QMU2WAV=ON)
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-asan
  args+=(-DPK_SANITIZE="address;undefined" -DPK_BENCH=OFF)
fi
cmake -S . -B "$dir" -G Ninja "${args[@]}" >/dev/null
ninja -C "$dir"
ctest --test-dir "$dir" -j"$(nproc)" --output-on-failure
