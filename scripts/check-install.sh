#!/usr/bin/env bash
# Installs the library into a temporary prefix and builds the example host
# application in examples/consumer against it with find_package(pelikram),
# then runs it. Proves that the installed headers and package files are
# complete on their own: every installed header also compiles alone from
# the prefix, and none names a platform-only header or a mutex type.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake -S . -B "$work/build" -G Ninja -DPK_TESTS=OFF -DPK_BENCH=OFF -DPK_WERROR=ON >/dev/null
ninja -C "$work/build" >/dev/null
cmake --install "$work/build" --prefix "$work/prefix" >/dev/null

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
echo "install check passed"
