#!/usr/bin/env bash
# The Windows console build: installs the mingw-w64 cross compilers, Wine
# and zlib for mingw, cross-builds the 64-bit build (build-win64/) and the
# 32-bit one (build-win32/: library and tools) with warnings as errors,
# runs the 64-bit build's whole test suite under Wine, and checks that the
# 32-bit build links (32-bit Wine cannot run on these machines; the 32-bit record layouts
# are checked when it compiles). Then the installed Windows tools are
# checked against the Linux ones (scripts/check-windows-tools.sh).
#
# One wineserver stays up for the whole run, so each Windows process starts
# in a fraction of a second instead of seconds; it is stopped at the end.
# Servers the HTTP client's tests need (nginx, Python) run on the Linux
# side, on 127.0.0.1: a CTest fixture starts them (tests/net/CMakeLists.txt).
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

# The 32-bit build: the library and the tools are compiled and linked (not
# run; the tests run in the 64-bit build). The library's record layouts are
# checked as it compiles.
cmake -S . -B build-win32 "${common[@]}" -DPK_TESTS=OFF -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw32.cmake >/dev/null
ninja -C build-win32
found=0
while IFS= read -r exe; do
  found=$((found + 1))
  file "$exe" | grep -q "PE32 executable (console) Intel 80386" || { echo "not a 32-bit Windows console program: $exe"; exit 1; }
done < <(find build-win32 -name '*.exe' -not -path '*/CMakeFiles/*')
echo "32-bit Windows build: $found programs linked"
[ "$found" -gt 0 ]

# When wine-run starts a program a second time (a fake Wine stands in).
bash scripts/check-wine-run.sh

# The prefix is made on first use (about half a minute); the persistent
# server keeps it loaded.
export WINEPREFIX="$PWD/build-win64/wineprefix"
mkdir -p "$WINEPREFIX"
export WINEDEBUG=-all
export PK_EXPECT_WINE=1  # the tests check that Wine is recognised
wineserver -p || true  # one may already serve this prefix
trap 'wineserver -k || true' EXIT
build-win64/wine-run cmd /c exit 0 >/dev/null 2>&1 || true

ctest --test-dir build-win64 -j"$jobs" --output-on-failure

# The installed Windows tools against the Linux ones.
bash scripts/check-windows-tools.sh build-win64 build
