#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the benchmarks, the
# fuzzers and the CI checks need, when any is missing. Run as root on a
# Debian machine.
#
#   setup-debian.sh                      everything
#   setup-debian.sh --example            only what scripts/run-example.sh needs
#                                        to build the converter and show a conversion
#   setup-debian.sh --print-list [--example]
#                                        print that list, one package a line,
#                                        and install nothing
#
# scripts/check-packages.py checks that these lists hold every package the
# build reads from (headers, libraries, CMake files, the compiler).
set -euo pipefail
# The build tools and the libraries the library links (libdeflate-dev;
# libdw-dev names the frames of crash reports), then what the tests, the
# benchmarks, the fuzzers, the documentation and CI's checks use (timidity
# and its General MIDI sound font render a converted song, as the README shows;
# CMake archives the fuzz build's libraries with llvm's llvm-ar; the HTTP
# benchmark compares with libcurl and curl).
packages=(cmake ninja-build g++ libdeflate-dev libdw-dev
          clang libclang-rt-14-dev llvm libgtest-dev libgmock-dev libbenchmark-dev
          nginx midicsv freedoom python3 git locales man-db hyperfine jq mmdebstrap
          timidity fluid-soundfont-gm libcurl4-openssl-dev curl)
# The build tools, what the converter links (as above), and midicsv, which
# shows the converted events.
example_packages=(cmake ninja-build g++ libdeflate-dev libdw-dev midicsv)

print=no
for arg in "$@"; do
  case $arg in
    --example) packages=("${example_packages[@]}") ;;
    --print-list) print=yes ;;
    *) echo "usage: setup-debian.sh [--print-list] [--example]" >&2; exit 2 ;;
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
