#!/usr/bin/env bash
# Builds everything with warnings as errors and runs the whole test suite.
# Quiet when all is well: CTest's summary; the whole build log or the whole
# test log (with the output of each failed test) when something fails.
#
#   test.sh                       build/, the default build type (RelWithDebInfo)
#   test.sh --sanitize            build-asan/, a Debug build with AddressSanitizer
#                                 and UndefinedBehaviorSanitizer
#   test.sh --build-type TYPE     build-<type>/ (Release, Debug, ...), without
#                                 the benchmarks
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build
args=(-DPK_WERROR=ON -DPK_REQUIRE_QMU2WAV=ON)
case "${1:-}" in
  "") ;;
  --sanitize)
    dir=build-asan
    args+=(-DCMAKE_BUILD_TYPE=Debug -DPK_SANITIZE="address;undefined" -DPK_BENCH=OFF) ;;
  --build-type)
    [ -n "${2:-}" ] || { echo "test.sh: --build-type needs a build type" >&2; exit 2; }
    dir=build-$(tr '[:upper:]' '[:lower:]' <<<"$2")
    args+=(-DCMAKE_BUILD_TYPE="$2" -DPK_BENCH=OFF) ;;
  *) echo "usage: test.sh [--sanitize | --build-type TYPE]" >&2; exit 2 ;;
esac
bash scripts/setup-debian.sh
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { cmake -S . -B "$dir" -G Ninja "${args[@]}" && ninja -C "$dir"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "test.sh: the build in $dir failed (the log is above)" >&2
  exit 1
fi
echo "Built $dir; running the tests"
if ! ctest --test-dir "$dir" -j"$(nproc)" --output-on-failure >"$log" 2>&1; then
  cat "$log"
  exit 1
fi
# The summary: the line "100% tests passed, ..." and what follows it.
sed -n '/% tests passed/,$p' "$log"
