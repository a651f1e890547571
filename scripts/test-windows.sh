#!/usr/bin/env bash
# The Windows console builds: installs the mingw-w64 cross compilers, Wine
# (64-bit, and the i386 one with qemu-i386 for machines whose kernel
# refuses 32-bit programs) and zlib for mingw; cross-builds the 64-bit
# build (build-win64/) and the 32-bit one (build-win32/), both with their
# tests and warnings as errors; runs both test suites under Wine at the same
# time, checks that they hold the same tests and lists each one's skips
# (scripts/windows-suites.py); and checks the installed tools of both
# against the Linux ones (scripts/check-windows-tools.sh). Each part's time
# is printed.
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
# Each part's time, for the CI log.
part_start=$SECONDS
part() {
  echo "---- test-windows.sh: $1 took $((SECONDS - part_start)) s"
  part_start=$SECONDS
}

jobs="${PK_JOBS:-$(nproc)}"
# Tests on in both builds: a build folder made before the 32-bit suite ran
# keeps PK_TESTS=OFF in its cache otherwise.
common=(-G Ninja -DPK_WERROR=ON -DPK_BENCH=OFF -DPK_TESTS=ON)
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

part "the setup and both builds"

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

# Wine now and then loses a test program's child or its output (a death
# test's child that ran and then said nothing, a program that passed and
# never exited); a test that fails is run once more, and fails the suite
# only when it fails again. The log keeps the first failure's output.
# Both suites at once: the emulated 32-bit one is mostly process starts,
# the 64-bit one mostly waits. The 64-bit tools are checked against the
# Linux ones while the 32-bit suite still runs, then the 32-bit tools (their
# output follows the 32-bit suite's). Each failure is counted, and the run
# fails at the end.
results=$PWD/build-win32/suites
mkdir -p "$results"
failed=()
ctest --test-dir build-win32 -j"$jobs" --repeat until-pass:2 --output-on-failure --output-junit "$results/win32.xml" \
  >"$results/win32.log" 2>&1 &
pid32=$!
ctest --test-dir build-win64 -j"$jobs" --repeat until-pass:2 --output-on-failure --output-junit "$results/win64.xml" ||
  failed+=("the 64-bit suite")
part "the 64-bit suite"
bash scripts/check-windows-tools.sh build-win64 build || failed+=("the 64-bit tools check")
part "the 64-bit tools check"
bash scripts/check-windows-tools.sh build-win32 build >"$results/tools.log" 2>&1 &
pid_tools=$!
wait "$pid32" || failed+=("the 32-bit suite")
echo "==== the 32-bit Windows suite (under emulated Wine)"
cat "$results/win32.log"
python3 scripts/windows-suites.py "$results/win64.xml" "$results/win32.xml" ||
  failed+=("the comparison of the suites")
part "the rest of the 32-bit suite"
wait "$pid_tools" || failed+=("the 32-bit tools check")
cat "$results/tools.log"
part "the rest of the 32-bit tools check"
if [ ${#failed[@]} -gt 0 ]; then
  printf 'test-windows.sh: failed: %s\n' "${failed[@]}"
  exit 1
fi
