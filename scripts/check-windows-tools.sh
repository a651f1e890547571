#!/usr/bin/env bash
# The Windows tools against the Linux ones, run by scripts/test-windows.sh
# for the 64-bit and the 32-bit build after their suites (each build's
# `wine-run --session` keeps its Wine loaded; without one every start costs
# seconds):
#  - `cmake --install` of the Windows build gives qmu2mid.exe, qmuinfo.exe,
#    unlump.exe, relump.exe (console programs of the build's kind: PE32+
#    x86-64, or PE32 Intel 80386), the static library, its headers and
#    package files;
#  - qmu2mid.exe writes byte for byte the MIDI file of the Linux build, for
#    the bundled example and a few hundred random songs of a fixed seed;
#  - unlump.exe and relump.exe round-trip an archive made on Linux, and the
#    Linux tools read what the Windows tools wrote;
#  - what the tools print (usage, refusals, qmuinfo's text and JSON) is what
#    Linux prints, with CR LF line ends where the Windows C library writes
#    text.
#
#   check-windows-tools.sh [WINDOWS_BUILD [LINUX_BUILD]]   (build-win64, build)
# PK_RANDOM_SONGS sets the number of random songs (300), PK_JOBS the
# Windows conversions at once (the processors' count).
# The Linux tools come from LINUX_BUILD, configured as scripts/test.sh does
# when it has not been configured yet.
set -euo pipefail
cd "$(dirname "$0")/.."
win=$(realpath "${1:-build-win64}")
linux=${2:-build}
songs=${PK_RANDOM_SONGS:-300}
jobs=${PK_JOBS:-$(nproc)}

if [ ! -f "$linux/build.ninja" ]; then
  args=(-G Ninja -DPK_WERROR=ON -DPK_REQUIRE_QMU2WAV=ON)
  if command -v ccache >/dev/null; then
    args+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S . -B "$linux" "${args[@]}" >/dev/null
fi
ninja -C "$linux" qmu2mid qmuinfo unlump relump >/dev/null
linux=$(realpath "$linux")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The kind of program the build makes, from its tool-chain file.
case "$(sed -n 's/^CMAKE_TOOLCHAIN_FILE:[A-Z]*=//p' "$win/CMakeCache.txt")" in
  *mingw32*) bits=32 kind="PE32 executable (console) Intel 80386" ;;
  *) bits=64 kind="PE32+ executable (console) x86-64" ;;
esac
failures=0
fail() {
  echo "FAIL [$bits-bit]: $*"
  failures=$((failures + 1))
}
pass() { echo "ok [$bits-bit]: $*"; }

# ---- the installed tree
cmake --install "$win" --prefix "$work/install" >/dev/null
for f in bin/qmu2mid.exe bin/qmuinfo.exe bin/unlump.exe bin/relump.exe lib/libpelikram.a \
  include/pelikram/os/fs.h include/pelikram/lumps/lumpfile.h \
  lib/cmake/pelikram/pelikramConfig.cmake; do
  [ -f "$work/install/$f" ] || fail "cmake --install lacks $f"
done
if [ -n "$(find "$work/install/include" -name '*_internal.h')" ]; then
  fail "cmake --install installed internal headers"
fi
for tool in qmu2mid qmuinfo unlump relump; do
  what=$(file -b "$work/install/bin/$tool.exe")
  case "$what" in
    "$kind"*) pass "$tool.exe: $what" ;;
    *) fail "$tool.exe is not a $bits-bit Windows console program: $what" ;;
  esac
done
[ "$failures" = 0 ] && pass "cmake --install of the Windows build"

bin="$work/install/bin"
wine_run() { "$win/wine-run" "$@"; }
# wine-run says on standard error when it starts a program once more (Wine
# ended it before it ran): its line, not the tool's output.
retry_line='/^wine-run: .*; starting it again$/d'

# Runs one tool both ways in $work/run: "$1" is the tool, the rest its
# arguments; compares the exit codes and the output (CR LF on Windows read
# as LF; no other CR allowed). Leaves the outputs in lin.out and win.out.
same_run() {
  local tool=$1 what=$2
  shift 2
  local lin_code=0 win_code=0
  (cd "$work/run" && "$linux/$tool" "$@") >"$work/lin.out" 2>&1 || lin_code=$?
  (cd "$work/run" && wine_run "$bin/$tool.exe" "$@") >"$work/win.raw" 2>&1 || win_code=$?
  # grep reads lines: a CR with more of its line after it, or a CR that
  # ends the output, is not part of a CR LF.
  if grep -q $'\r.' "$work/win.raw" || [ "$(tail -c 1 "$work/win.raw" | od -An -tx1 | tr -d ' ')" = 0d ]; then
    fail "$tool $what: a CR that is not part of a CR LF"
  fi
  sed 's/\r$//; '"$retry_line" "$work/win.raw" >"$work/win.out"
  [ "$lin_code" = "$win_code" ] || fail "$tool $what: exit code $win_code on Windows, $lin_code on Linux"
  cmp -s "$work/lin.out" "$work/win.out" ||
    fail "$tool $what: the output differs: $(diff "$work/lin.out" "$work/win.out" | head -5)"
}

# ---- the converter's console output
mkdir -p "$work/run"
cp examples/ode_to_joy.qmu "$work/run/song.qmu"
printf 'MThd not a song' >"$work/run/other.qmu"
before=$failures
same_run qmu2mid "without arguments"
same_run qmu2mid "--help" --help
same_run qmu2mid "of a missing input" missing.qmu
same_run qmu2mid "of a file that is no QMU" other.qmu other.mid
same_run qmu2mid "into a missing folder" song.qmu nodir/out.mid
same_run qmu2mid "with an ignored argument" song.qmu out.mid extra
same_run qmu2mid "onto its own input" song.qmu song.qmu
[ "$failures" = "$before" ] && pass "qmu2mid prints what Linux prints"

# ---- the describer: its text and its JSON (which the Linux tests read with
# Python) are the Linux build's, byte for byte
before=$failures
same_run qmuinfo "of the example" song.qmu
same_run qmuinfo "--json of the example" --json song.qmu
same_run qmuinfo "of a file that is no QMU" --json other.qmu
[ "$failures" = "$before" ] && pass "qmuinfo prints what Linux prints"

# ---- the converter's output: the example and random songs
# The Windows conversion of "$1" into "$2".win.mid, its output and exit
# code kept for convert_both.
convert_win() {
  local in=$1 base=$2 code=0
  (cd "$work/run" && wine_run "$bin/qmu2mid.exe" "$in" "$base.win.mid") >"$work/run/$base.win.raw" 2>&1 ||
    code=$?
  echo "$code" >"$work/run/$base.win.code"
}
# The Linux conversion of "$1" beside the Windows one made before.
convert_both() {
  local in=$1 base=$2
  local lin_code=0 win_code
  (cd "$work/run" && "$linux/qmu2mid" "$in" "$base.lin.mid") >"$work/run/$base.lin.txt" 2>&1 || lin_code=$?
  win_code=$(cat "$work/run/$base.win.code")
  sed 's/\r$//; s/\.win\.mid/.lin.mid/g; '"$retry_line" "$work/run/$base.win.raw" >"$work/run/$base.win.txt"
  [ "$lin_code" = "$win_code" ] || fail "$in: exit code $win_code on Windows, $lin_code on Linux"
  cmp -s "$work/run/$base.lin.txt" "$work/run/$base.win.txt" || fail "$in: the reports differ"
  if [ -f "$work/run/$base.lin.mid" ] || [ -f "$work/run/$base.win.mid" ]; then
    cmp -s "$work/run/$base.lin.mid" "$work/run/$base.win.mid" || fail "$in: the MIDI files differ"
  fi
}
convert_win song.qmu example
convert_both song.qmu example
[ -s "$work/run/example.win.mid" ] || fail "the example gave no MIDI file on Windows"
python3 - "$work/run" "$songs" <<'PY'
import random, sys
folder, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(20261218)
for i in range(count):
    body = bytes(rng.randrange(256) for _ in range(rng.randrange(0, 600)))
    with open(f"{folder}/r{i:03d}.qmu", "wb") as f:
        f.write(b"CBMF" + body)
PY
# The Windows conversions side by side (songs that run into the track
# limit take seconds in the emulated 32-bit build), then the comparisons.
running=0
for ((i = 0; i < songs; i++)); do
  n=$(printf '%03d' "$i")
  convert_win "r$n.qmu" "r$n" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait
before=$failures
for ((i = 0; i < songs; i++)); do
  n=$(printf '%03d' "$i")
  convert_both "r$n.qmu" "r$n"
  rm -f "$work/run/r$n.lin.mid" "$work/run/r$n.win.mid"  # up to 16 MiB each
done
[ "$failures" = "$before" ] && pass "qmu2mid.exe writes what Linux writes ($songs random songs and the example)"

# ---- archives both ways
src="$work/arch/src"
mkdir -p "$src"
python3 - "$src" <<'PY'
import random, sys
folder = sys.argv[1]
rng = random.Random(7)
names = ["browse.txt", "archinym.lmp", "general.reld", "palettes.bin", "song1.qmu", "a.txt", "zz.bin"]
for name in names:
    size = rng.choice([0, 1, 100, 4096, 70000])
    with open(f"{folder}/{name}", "wb") as f:
        f.write(bytes(rng.randrange(256) for _ in range(size)))
PY
before=$failures
(cd "$work/arch" && "$linux/relump" src lin.rpg) >/dev/null
(cd "$work/arch" && wine_run "$bin/unlump.exe" lin.rpg fromlin) >/dev/null
diff -r "$src" "$work/arch/fromlin" >/dev/null || fail "unlump.exe does not give back what relump wrote"
(cd "$work/arch" && wine_run "$bin/relump.exe" fromlin win.rpg) >/dev/null
cmp -s "$work/arch/lin.rpg" "$work/arch/win.rpg" || fail "relump.exe writes another archive than relump"
(cd "$work/arch" && "$linux/unlump" win.rpg fromwin) >/dev/null
diff -r "$src" "$work/arch/fromwin" >/dev/null || fail "unlump does not read back what relump.exe wrote"
cp "$work/arch/lin.rpg" "$work/run/game.rpg"
same_run unlump "--list" --list game.rpg
same_run unlump "without arguments"
same_run relump "without arguments"
same_run unlump "of a missing archive" missing.rpg
[ "$failures" = "$before" ] && pass "unlump.exe and relump.exe round-trip archives with the Linux tools"

if [ "$failures" -gt 0 ]; then
  echo "check-windows-tools.sh: $failures failed in the $bits-bit build"
  exit 1
fi
echo "check-windows-tools.sh: the $bits-bit Windows tools agree with the Linux ones"
