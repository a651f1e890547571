#!/usr/bin/env bash
# The Windows console builds: installs the mingw-w64 cross compilers, Wine
# (64-bit, and the i386 one with qemu-i386 for machines whose kernel
# refuses 32-bit programs) and zlib for mingw; cross-builds the 64-bit
# build (build-win64/) and the 32-bit one (build-win32/), both with their
# tests and warnings as errors; runs both test suites under Wine at the same
# time, checks that they hold the same tests and lists each one's skips
# (scripts/windows-suites.py); then checks the installed tools of both
# against the Linux ones (scripts/check-windows-tools.sh).
#
# Each build's wine-run keeps one wineserver up for its prefix for the
# whole run (`wine-run --session`), so each Windows process starts in a
# fraction of a second instead of seconds; both are stopped at the end.
# PK_JOBS sets the build and test jobs (the processors' count).
# Servers the HTTP client's tests need (nginx, Python) run on the Linux
# side, on 127.0.0.1: a CTest fixture starts them (tests/net/CMakeLists.txt).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh --windows

jobs="${PK_JOBS:-$(nproc)}"
common=(-G Ninja -DPK_WERROR=ON -DPK_BENCH=OFF)
if command -v ccache >/dev/null; then
  common+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

cmake -S . -B build-win64 "${common[@]}" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake >/dev/null
ninja -C build-win64 -j"$jobs"
cmake -S . -B build-win32 "${common[@]}" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw32.cmake >/dev/null
ninja -C build-win32 -j"$jobs"
while IFS= read -r exe; do
  file "$exe" | grep -q "PE32 executable (console) Intel 80386" || { echo "not a 32-bit Windows console program: $exe"; exit 1; }
done < <(find build-win32 -name '*.exe' -not -path '*/CMakeFiles/*' -not -path '*/wineprefix/*')

# When wine-run starts a program a second time, and what starts a session
# (a fake Wine stands in).
bash scripts/check-wine-run.sh

# The prefixes are made on first use (about half a minute); the persistent
# servers keep them loaded.
export WINEDEBUG=-all
export PK_EXPECT_WINE=1  # the tests check that Wine is recognised
trap 'build-win64/wine-run --end-session; build-win32/wine-run --end-session' EXIT
build-win64/wine-run --session &
build-win32/wine-run --session
wait $!

# Both suites at once: the emulated 32-bit one is mostly process starts,
# the 64-bit one mostly waits. Its output follows the 64-bit one's.
results=$PWD/build-win32/suites
mkdir -p "$results"
rc32=0 rc64=0
ctest --test-dir build-win32 -j"$jobs" --output-on-failure --output-junit "$results/win32.xml" \
  >"$results/win32.log" 2>&1 &
pid32=$!
ctest --test-dir build-win64 -j"$jobs" --output-on-failure --output-junit "$results/win64.xml" || rc64=$?
wait "$pid32" || rc32=$?
echo "==== the 32-bit Windows suite (under emulated Wine)"
cat "$results/win32.log"
python3 scripts/windows-suites.py "$results/win64.xml" "$results/win32.xml"
[ "$rc64" = 0 ] && [ "$rc32" = 0 ]

# The installed Windows tools of both builds against the Linux ones.
bash scripts/check-windows-tools.sh build-win64 build
bash scripts/check-windows-tools.sh build-win32 build
