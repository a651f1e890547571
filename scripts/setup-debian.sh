#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the benchmarks, the
# fuzzers and the CI checks need, when any is missing. Run as root on a
# Debian machine.
#
#   setup-debian.sh                      everything
#   setup-debian.sh --example            only what scripts/run-example.sh needs
#                                        to build the converter and show a conversion
#   setup-debian.sh --windows            everything, and what scripts/test-windows.sh
#                                        needs besides (the mingw-w64 cross compilers,
#                                        Wine, zlib for mingw, GoogleTest's sources)
#   setup-debian.sh --print-list [--example | --windows]
#                                        print that list, one package a line,
#                                        and install nothing
#
# scripts/check-packages.py checks that these lists hold every package the
# build reads from (headers, libraries, CMake files, the compiler).
set -euo pipefail
# The build tools and the libraries the library links (libdeflate-dev;
# libdw-dev names the frames of crash reports), then what the tests, the
# benchmarks, the fuzzers, the documentation and CI's checks use:
# pkg-config, libadplug-dev and libsndfile1-dev for qmu2wav; libcurl and
# curl for the HTTP benchmark; llvm, whose llvm-ar CMake uses for the fuzz
# build's archives; timidity and its General MIDI sound font, which render a
# converted song as the README shows; netbase, whose service table
# (/etc/services) the HTTP client's tests read, as every Debian machine but
# a bare build root has it; dpkg-dev (dpkg-shlibdeps), lintian, zip and
# unzip for the release (scripts/package.sh, scripts/check-zips.sh).
packages=(cmake ninja-build g++ libdeflate-dev libdw-dev
          clang libclang-rt-14-dev llvm libgtest-dev libgmock-dev libbenchmark-dev
          nginx midicsv freedoom python3 git locales libcurl4-openssl-dev curl netbase
          pkg-config libadplug-dev libsndfile1-dev
          man-db hyperfine jq mmdebstrap timidity fluid-soundfont-gm
          dpkg-dev lintian zip unzip)
# The build tools, what the converter links (as above), and midicsv, which
# shows the converted events.
example_packages=(cmake ninja-build g++ libdeflate-dev libdw-dev midicsv)
windows_packages=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64 wine
                  libz-mingw-w64-dev googletest file)

print=no
for arg in "$@"; do
  case $arg in
    --example) packages=("${example_packages[@]}") ;;
    --windows) packages+=("${windows_packages[@]}") ;;
    --print-list) print=yes ;;
    *) echo "usage: setup-debian.sh [--print-list] [--example | --windows]" >&2; exit 2 ;;
  esac
done
if [ "$print" = yes ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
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
