#!/usr/bin/env bash
# Installs the library into a temporary prefix and builds the example host
# application in examples/consumer against it with find_package(pelikram),
# then runs it. Proves that the installed headers and package files are
# complete on their own.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake -S . -B "$work/build" -G Ninja -DPK_TESTS=OFF -DPK_BENCH=OFF -DPK_WERROR=ON >/dev/null
ninja -C "$work/build" >/dev/null
cmake --install "$work/build" --prefix "$work/prefix" >/dev/null
cmake -S examples/consumer -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
ninja -C "$work/consumer" >/dev/null
printf 'hello from a text file\n' >"$work/hello.txt"
out=$("$work/consumer/consumer" "$work/hello.txt")
echo "$out"
grep -qx 'first line: hello from a text file' <<<"$out"
echo "install check passed"
