#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the benchmarks and the
# fuzzers need (pkg-config, libadplug-dev and libsndfile1-dev: qmu2wav), when
# any is missing. Run as root on a Debian machine.
# With --example: only what scripts/run-example.sh needs to build the
# converter and show a conversion. With --windows: what
# scripts/test-windows.sh needs besides (the mingw-w64 cross compilers,
# Wine, zlib for mingw, GoogleTest's sources).
set -euo pipefail
packages=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev
          libbenchmark-dev libdeflate-dev libdw-dev nginx midicsv freedoom python3 git locales
          libcurl4-openssl-dev curl pkg-config libadplug-dev libsndfile1-dev)
# The build tools, what the library itself links (add it here too), and
# midicsv, which shows the converted events.
example_packages=(cmake ninja-build g++ midicsv)
windows_packages=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64 wine
                  libz-mingw-w64-dev googletest file)
if [ "${1:-}" = "--example" ]; then
  packages=("${example_packages[@]}")
elif [ "${1:-}" = "--windows" ]; then
  packages+=("${windows_packages[@]}")
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
