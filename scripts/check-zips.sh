#!/usr/bin/env bash
# Checks the Windows zips that scripts/package.sh made, as a game maker
# meets them:
#  - each holds its folder with qmu2mid.exe, qmuinfo.exe, unlump.exe,
#    relump.exe, README.txt, LICENSE.txt, CHANGELOG.txt and LICENSES/, the
#    texts with CR LF line ends;
#  - every program is a console program of the zip's processor and imports
#    only DLLs that every Windows has (objdump -p), so none is missing
#    beside it: the C++ run-time, the threads and zlib are linked in;
#  - unpacked into a fresh Wine prefix, the tools give the Linux tools'
#    bytes for the example song (qmu2mid, qmuinfo --json, --version) and
#    the example archive (unlump, then relump of what it gave).
# The 32-bit zip's programs run under the i386 Wine (which scripts/
# setup-debian.sh --windows installs, emulated where the kernel refuses
# 32-bit programs); without it that zip's run is skipped, and said so.
#
#   check-zips.sh [DIST [LINUX_BUILD]]   (dist, build-package: the Linux tools
#                                         package.sh built for the .deb)
set -euo pipefail
cd "$(dirname "$0")/.."
dist=$(realpath "${1:-dist}")
linux=$(realpath "${2:-build-package}")
work=$(mktemp -d)
servers=()
cleanup() {
  local prefix
  for prefix in "${servers[@]}"; do WINEPREFIX=$prefix wineserver -k 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
tools=(qmu2mid qmuinfo unlump relump)
# The DLLs of Windows itself (compared in lower case) that the programs may
# import; a run-time DLL of the compiler (libstdc++-6.dll, libgcc_s_*.dll,
# libwinpthread-1.dll) or zlib1.dll is not among them.
system_dlls=" kernel32.dll msvcrt.dll advapi32.dll user32.dll shell32.dll ole32.dll
  ws2_32.dll bcrypt.dll psapi.dll dbghelp.dll shlwapi.dll userenv.dll ntdll.dll "

# The Linux tools' answers, once: the MIDI file, the JSON, the extracted
# archive and the archive relump writes of it.
expect=$work/linux
mkdir -p "$expect"
cp examples/ode_to_joy.qmu examples/demo.rpg "$expect/"
(
  cd "$expect"
  "$linux/qmu2mid" ode_to_joy.qmu song.mid >/dev/null
  "$linux/qmuinfo" --json ode_to_joy.qmu >info.json
  "$linux/unlump" demo.rpg lumps >/dev/null
  "$linux/relump" lumps again.rpg >/dev/null
)
version=$("$linux/qmu2mid" --version | awk '{print $2}')

# Starts a Windows program of the zip under Wine in the prefix $prefix,
# standard output into $2 (CR LF read as LF). Wine now and then ends a
# program before it ran (exit code 1, nothing written); that start is tried
# once more.
on_windows() {
  local exe=$1 out=$2
  shift 2
  local rc=0
  WINEPREFIX=$prefix "$wine" "$exe" "$@" >"$out.raw" 2>"$out.err" || rc=$?
  if [ "$rc" = 1 ] && [ ! -s "$out.raw" ] && [ ! -s "$out.err" ]; then
    echo "check-zips: Wine ended $(basename "$exe") before it ran; starting it again"
    rc=0
    WINEPREFIX=$prefix "$wine" "$exe" "$@" >"$out.raw" 2>"$out.err" || rc=$?
  fi
  sed 's/\r$//' "$out.raw" >"$out"
  [ "$rc" = 0 ] || fail "$(basename "$exe") $*: exit code $rc: $(head -c 300 "$out.err")"
}

# The i386 Wine's loader where it can run here (its --version answers);
# empty otherwise.
i386_wine() {
  local loader=/usr/lib/wine/wine
  if [ -x "$loader" ] && file -L "$loader" | grep -q 'ELF 32-bit' &&
    timeout 120 "$loader" --version 2>/dev/null | grep -q '^wine'; then
    echo "$loader"
  fi
}

check_zip() {
  local bits=$1
  local name=qmu2mid-$version-win$bits
  local zip=$dist/$name.zip before=$failures
  [ -f "$zip" ] || { fail "$zip is missing"; return; }
  local unpacked=$work/win$bits
  mkdir -p "$unpacked"
  unzip -q "$zip" -d "$unpacked"
  local dir=$unpacked/$name f
  for f in "${tools[@]/%/.exe}" README.txt LICENSE.txt CHANGELOG.txt LICENSES/README.txt \
    LICENSES/pelikram.txt LICENSES/gcc-runtime.txt LICENSES/GPL-3.txt \
    LICENSES/mingw-w64-runtime.txt LICENSES/zlib.txt; do
    [ -f "$dir/$f" ] || fail "$name.zip lacks $name/$f"
  done
  for f in README.txt LICENSE.txt CHANGELOG.txt LICENSES/README.txt; do
    [ -f "$dir/$f" ] && ! grep -q $'[^\r]$' "$dir/$f" || fail "$name/$f has lines without CR LF"
  done
  local type objdump
  if [ "$bits" = 64 ]; then
    type='PE32+ executable (console) x86-64'
    objdump=x86_64-w64-mingw32-objdump
  else
    type='PE32 executable (console) Intel 80386'
    objdump=i686-w64-mingw32-objdump
  fi
  local tool dll
  for tool in "${tools[@]}"; do
    [ -f "$dir/$tool.exe" ] || continue
    file "$dir/$tool.exe" | grep -qF "$type" || fail "$name/$tool.exe is not a $type program"
    while read -r dll; do
      [[ "$system_dlls" == *" ${dll,,} "* ]] || fail "$name/$tool.exe needs $dll, which Windows does not have"
    done < <("$objdump" -p "$dir/$tool.exe" | sed -n 's/^\s*DLL Name: //p')
  done
  [ "$failures" = "$before" ] && echo "ok: $name.zip holds the tools, texts and licenses; only system DLLs imported"

  local wine
  if [ "$bits" = 64 ]; then
    wine=$(command -v /usr/lib/wine/wine64 wine64 wine | head -1)
  else
    wine=$(i386_wine)
    if [ -z "$wine" ]; then
      echo "skipped: running $name's tools: no i386 Wine here (scripts/setup-debian.sh --windows sets it up)"
      return
    fi
  fi
  # A fresh prefix for each zip, as a new user's Wine has it.
  local prefix=$work/prefix$bits
  mkdir -p "$prefix"
  servers+=("$prefix")
  export WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
  before=$failures
  local run=$work/run$bits
  mkdir -p "$run"
  cp examples/ode_to_joy.qmu examples/demo.rpg "$run/"
  cd "$run"
  on_windows "$dir/qmu2mid.exe" qmu2mid.out ode_to_joy.qmu song.mid
  cmp -s song.mid "$expect/song.mid" || fail "$name: qmu2mid.exe wrote another MIDI file than Linux"
  on_windows "$dir/qmuinfo.exe" info.json --json ode_to_joy.qmu
  cmp -s info.json "$expect/info.json" || fail "$name: qmuinfo.exe --json printed another JSON than Linux"
  for tool in "${tools[@]}"; do
    on_windows "$dir/$tool.exe" version.txt --version
    [ "$(cat version.txt)" = "$("$linux/$tool" --version)" ] ||
      fail "$name: $tool.exe --version says $(cat version.txt)"
  done
  on_windows "$dir/unlump.exe" unlump.out demo.rpg lumps
  diff -r lumps "$expect/lumps" >/dev/null || fail "$name: unlump.exe extracted other files than Linux"
  on_windows "$dir/relump.exe" relump.out lumps again.rpg
  cmp -s again.rpg "$expect/again.rpg" || fail "$name: relump.exe wrote another archive than Linux"
  cd - >/dev/null
  [ "$failures" = "$before" ] &&
    echo "ok: $name's tools, in a fresh Wine prefix, give the Linux tools' bytes (song, JSON, archive, versions)"
}

check_zip 64
check_zip 32
if [ "$failures" -gt 0 ]; then
  echo "check-zips.sh: $failures failed"
  exit 1
fi
echo "check-zips.sh: the Windows zips are complete and their tools agree with Linux"
