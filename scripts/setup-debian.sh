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
#                                        Wine, zlib for mingw, GoogleTest's sources,
#                                        and for the 32-bit programs the i386 Wine
#                                        and qemu-i386, registered with the kernel)
#   setup-debian.sh --web                only what scripts/web.sh needs to build and
#                                        serve the page (emscripten; node and npm are
#                                        the machine's)
#   setup-debian.sh --web-test           that, and what scripts/test-web.sh needs
#                                        besides (GoogleTest's sources, Chromium)
#   setup-debian.sh --print-list [--example | --windows | --web | --web-test]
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
                  libz-mingw-w64-dev googletest file wine32:i386)
# The 32-bit Windows programs run under the i386 Wine (wine32:i386, above),
# which some machines (CI's) can only emulate: their kernels refuse 32-bit
# programs. qemu-i386 of qemu-user runs it, on every machine alike;
# bookworm's own qemu 7.2 takes about a minute of processor time to start
# each Wine process, the qemu 10 of bookworm-backports 0.3 s, so that one
# is installed.
qemu_suite=bookworm-backports
qemu_min_version=1:8
windows=no
# The web build: the build tools, Debian's emscripten (which runs on the
# machine's node) and Python, which serves the page; for its tests, the
# unit tests' GoogleTest sources and Chromium for the browser test.
web_packages=(cmake ninja-build emscripten python3)
web_test_packages=(googletest chromium)

print=no
for arg in "$@"; do
  case $arg in
    --example) packages=("${example_packages[@]}") ;;
    --windows) packages+=("${windows_packages[@]}"); windows=yes ;;
    --web) packages=("${web_packages[@]}") ;;
    --web-test) packages=("${web_packages[@]}" "${web_test_packages[@]}") ;;
    --print-list) print=yes ;;
    *) echo "usage: setup-debian.sh [--print-list] [--example | --windows | --web | --web-test]" >&2; exit 2 ;;
  esac
done
if [ "$print" = yes ]; then
  printf '%s\n' "${packages[@]}"
  [ "$windows" = no ] || echo "qemu-user/$qemu_suite"
  exit 0
fi
# Registers qemu-i386 with the kernel's binfmt_misc as the runner of i386
# programs. No package does this on amd64, and the kernel forgets it at a
# restart, so it is done on every run. The F flag opens the interpreter
# now, so it is found in any mount namespace later. The magic and mask are
# qemu's own for i386 ELF programs (executables and shared objects).
register_qemu_i386() {
  local dir=/proc/sys/fs/binfmt_misc
  local line=':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386:F'
  if ! [ -e "$dir/register" ]; then
    mount -t binfmt_misc binfmt_misc "$dir" ||
      { echo "setup-debian.sh: cannot mount $dir, so 32-bit programs cannot run" >&2; return 1; }
  fi
  if [ -e "$dir/qemu-i386" ]; then
    if grep -qx enabled "$dir/qemu-i386" && grep -qx 'interpreter /usr/bin/qemu-i386' "$dir/qemu-i386" &&
      grep -qx 'flags: F' "$dir/qemu-i386"; then
      return 0
    fi
    echo -1 >"$dir/qemu-i386"  # another registration under this name: replaced
  fi
  printf '%s' "$line" >"$dir/register"
  echo "Registered /usr/bin/qemu-i386 as the runner of i386 programs"
}

export DEBIAN_FRONTEND=noninteractive
apt_get() { apt-get -o DPkg::Lock::Timeout=600 "$@"; }
updated=no
apt_update() {
  [ "$updated" = yes ] || apt_get update -qq
  updated=yes
}

# The i386 packages need dpkg's i386 architecture, and the newer qemu
# bookworm-backports' sources (with the keys of Debian's own archive).
if [ "$windows" = yes ]; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
    apt_update_needed=yes
  fi
  if ! grep -rqs "$qemu_suite" /etc/apt/sources.list /etc/apt/sources.list.d/; then
    cat >/etc/apt/sources.list.d/$qemu_suite.sources <<SOURCES
Types: deb
URIs: http://deb.debian.org/debian
Suites: $qemu_suite
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
    apt_update_needed=yes
  fi
  if [ "${apt_update_needed:-no}" = yes ]; then
    apt_update
  fi
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  apt_update
  apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ "$windows" = yes ]; then
  qemu=$(dpkg-query -W -f='${Version}' qemu-user 2>/dev/null || true)
  if [ -z "$qemu" ] || ! dpkg --compare-versions "$qemu" ge "$qemu_min_version"; then
    echo "Installing: qemu-user from $qemu_suite"
    apt_update
    apt_get install -y -qq --no-install-recommends -t "$qemu_suite" qemu-user >/dev/null
  fi
  register_qemu_i386
fi
