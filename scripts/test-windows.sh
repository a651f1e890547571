#!/usr/bin/env bash
# The Windows console build: installs the mingw-w64 cross compilers, Wine
# and zlib for mingw, cross-builds the 64-bit build (build-win64/) and the
# 32-bit one (build-win32/) with warnings as errors, runs the 64-bit
# build's whole test suite under Wine, and checks that the 32-bit build
# links (32-bit Wine cannot run on these machines; the 32-bit record layouts
# are checked when it compiles).
#
# One wineserver stays up for the whole run, so each Windows process starts
# in a fraction of a second instead of seconds; it is stopped at the end.
# Servers the tests need (nginx, Python) are started by the tests on the
# Linux side, on 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh --windows

jobs="$(nproc)"
common=(-G Ninja -DPK_WERROR=ON -DPK_BENCH=OFF)
if command -v ccache >/dev/null; then
  common+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

cmake -S . -B build-win64 "${common[@]}" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake >/dev/null
ninja -C build-win64

cmake -S . -B build-win32 "${common[@]}" -DPK_TESTS=OFF -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw32.cmake >/dev/null
ninja -C build-win32
for exe in build-win32/*.exe; do
  [ -e "$exe" ] || continue
  file "$exe" | grep -q "PE32 executable" || { echo "not a PE32 program: $exe"; exit 1; }
done

# The prefix is made on first use; the persistent server keeps it loaded.
export WINEPREFIX="$PWD/build-win64/wineprefix"
export WINEDEBUG=-all
wineserver -p
trap 'wineserver -k || true' EXIT
build-win64/wine-run cmd /c exit 0 >/dev/null 2>&1 || true

ctest --test-dir build-win64 -j"$jobs" --output-on-failure
