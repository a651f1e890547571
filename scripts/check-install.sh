#!/usr/bin/env bash
# Installs the library into a temporary prefix and builds the example host
# application in examples/consumer against it with find_package(pelikram),
# then runs it. Proves that the installed headers and package files are
# complete on their own: every installed header also compiles alone from
# the prefix, and none names a platform-only header or a mutex type. The
# tools' manual pages are installed and render without warnings, and the
# tools carry debug information (crash reports name files and lines).
#
# Usage: scripts/check-install.sh [build directory]
# Installs from that build directory (built first); by default from a new
# build without tests or benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build=${1:-}
if [ -z "$build" ]; then
  build=$work/build
  cmake -S . -B "$build" -G Ninja -DPK_TESTS=OFF -DPK_BENCH=OFF -DPK_WERROR=ON >/dev/null
fi
ninja -C "$build" >/dev/null
cmake --install "$build" --prefix "$work/prefix" >/dev/null

optional=()
[ -f "$build/qmu2wav" ] && optional=(qmu2wav)  # built when its libraries are there
for tool in qmu2mid qmuinfo unlump relump exchndl.so "${optional[@]}"; do
  [ -f "$work/prefix/bin/$tool" ] || { echo "not installed: bin/$tool" >&2; exit 1; }
  # The section list is read whole first: grep -q would stop reading at the
  # first match, and readelf's SIGPIPE would fail the pipeline.
  sections=$(readelf -S --wide "$work/prefix/bin/$tool")
  if ! grep -q ' \.debug_info ' <<<"$sections"; then
    echo "installed without debug information: bin/$tool" >&2
    exit 1
  fi
done
pages=(qmu2mid qmuinfo unlump relump)
[ ! -f "$work/prefix/bin/qmu2wav" ] || pages+=(qmu2wav)
for tool in "${pages[@]}"; do
  page=$work/prefix/share/man/man1/$tool.1
  [ -f "$page" ] || { echo "manual page not installed: share/man/man1/$tool.1" >&2; exit 1; }
  text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>"$work/warnings")
  if [ -s "$work/warnings" ] || ! grep -q "^SYNOPSIS" <<<"$text" || ! grep -q "^       $tool " <<<"$text"; then
    cat "$work/warnings" >&2
    echo "manual page of $tool does not render cleanly" >&2
    exit 1
  fi
done
echo "the tools, with debug information, and their manual pages are installed; the pages render"

include="$work/prefix/include"
headers=$(cd "$include" && find pelikram -name '*.h' | sort)
[ -n "$headers" ] || { echo "no headers installed" >&2; exit 1; }
status=0
for h in $headers; do
  if ! printf '#include "%s"\n' "$h" |
      ${CXX:-c++} -std=c++20 -fsyntax-only -Wall -Wextra -Werror -I"$include" -x c++ - ; then
    echo "installed header does not compile on its own: $h" >&2
    status=1
  fi
  if grep -nE '#include <(sys/|pthread|mutex|shared_mutex|condition_variable|thread|unistd|fcntl|dirent|dlfcn|signal)' \
      "$include/$h" || grep -nE 'std::(recursive_|shared_|timed_)?mutex|pthread_t' "$include/$h"; then
    echo "installed header names a platform-only header or a mutex type: $h" >&2
    status=1
  fi
done
[ "$status" = 0 ] || exit 1
echo "every installed header compiles on its own"

cmake -S examples/consumer -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
ninja -C "$work/consumer" >/dev/null
printf 'hello from a text file\n' >"$work/hello.txt"
out=$("$work/consumer/consumer" "$work/hello.txt")
echo "$out"
grep -qx 'first line: hello from a text file' <<<"$out"
# A missing file: one report with the system's reason, exit code 1.
if out=$("$work/consumer/consumer" "$work/missing.txt"); then
  echo "consumer accepted a missing file" >&2
  exit 1
fi
grep -q "Couldn't open file $work/missing.txt: No such file or directory" <<<"$out"
echo "install check passed"
