#!/usr/bin/env bash
# Builds the release into dist/ (emptied first):
#   pelikram-tools_<version>_amd64.deb   the tools, the crash-report library,
#                                        the manual pages, the README
#   pelikram-dev_<version>_amd64.deb     headers, libpelikram.a, the CMake package
#   qmu2mid-<version>-win64.zip          the Windows console tools, the README
#   qmu2mid-<version>-win32.zip          as text, the licenses (LICENSES/)
#   pelikram-<version>.tar.gz            `git archive` of HEAD
#   SHA256SUMS                           of all of them
# The Debian packages come from CPack (cmake/Package.cmake) of a build for
# /usr in build-package/; lintian must report no error on them. The zips
# come from the mingw-w64 builds build-package-win64/ and -win32/. Every
# build uses warnings as errors. The version is the one of CMakeLists.txt.
# Dates inside the packages are the commit's (SOURCE_DATE_EPOCH), so the
# same commit gives the same zips and tarball.
#
# Usage: scripts/package.sh   (as root on Debian, for the packages it installs)
# scripts/check-zips.sh tests the zips, scripts/check-fresh-machine.sh
# --release dist tests the rest on a fresh Debian root.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh --windows
jobs=${PK_JOBS:-4}
common=(-G Ninja -DPK_WERROR=ON -DPK_TESTS=OFF -DPK_BENCH=OFF)
if command -v ccache >/dev/null; then
  common+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "package.sh: the tree has uncommitted changes; the source tarball is HEAD without them" >&2
fi
log=$(mktemp)
stage=$(mktemp -d)
trap 'rm -rf "$log" "$stage"' EXIT
# Runs a step quietly; its whole output when it fails.
quiet() {
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    echo "package.sh: failed: $*" >&2
    exit 1
  fi
}

dist=$PWD/dist
rm -rf "$dist"
mkdir "$dist"

# ---- the Debian packages
# With the flags a Debian package's build gets (dpkg-buildflags, all of the
# hardening: stack protector, read-only relocations bound at start-up), but
# for its CPPFLAGS: _FORTIFY_SOURCE makes glibc mark calls whose result the
# library leaves unused on purpose (a best-effort fchown), an error here.
flag() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
quiet cmake -S . -B build-package "${common[@]}" -DCMAKE_INSTALL_PREFIX=/usr \
  -DPK_DEBIAN_LAYOUT=ON -DPK_REQUIRE_QMU2WAV=ON \
  -DCMAKE_C_FLAGS="$(flag CFLAGS)" -DCMAKE_CXX_FLAGS="$(flag CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(flag LDFLAGS)" -DCMAKE_SHARED_LINKER_FLAGS="$(flag LDFLAGS)"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-package/CMakeCache.txt)
quiet ninja -C build-package -j"$jobs"
rm -rf build-package/packages
(cd build-package && quiet cpack -G DEB)
cp build-package/packages/pelikram-tools_"$version"_amd64.deb build-package/packages/pelikram-dev_"$version"_amd64.deb dist/
# Errors fail the release; the warnings that remain are shown.
lintian --fail-on error dist/*.deb ||
  { echo "package.sh: lintian found errors in the Debian packages" >&2; exit 1; }

# ---- the Windows zips
# Texts for Windows: CR LF line ends, so that any editor shows the lines.
as_text() { sed 's/\r*$/\r/' "$1" >"$2"; }
# What the zips bundle besides our code, from the Debian packages it was
# built from: the C run-time and winpthreads of mingw-w64, GCC's C++
# run-time (libstdc++, libgcc), zlib.
licenses() {
  local dir=$1
  mkdir -p "$dir"
  as_text LICENSE "$dir/pelikram.txt"
  as_text /usr/share/doc/mingw-w64-common/copyright "$dir/mingw-w64-runtime.txt"
  as_text /usr/share/doc/gcc-mingw-w64-base/copyright "$dir/gcc-runtime.txt"
  as_text /usr/share/common-licenses/GPL-3 "$dir/GPL-3.txt"
  as_text /usr/share/doc/libz-mingw-w64/copyright "$dir/zlib.txt"
  as_text - "$dir/README.txt" <<'EOF'
What these programs are made of, and under which terms:

pelikram.txt           qmu2mid, qmuinfo, unlump, relump and the PELIKRAM
                       library in them: the MIT license.
mingw-w64-runtime.txt  the mingw-w64 C run-time and its thread library
                       (winpthreads), linked in: its authors' terms, mostly
                       the Zope Public License, public domain and BSD-style.
gcc-runtime.txt        GCC's C++ run-time and support library (libstdc++,
                       libgcc), linked in: GPL-3 (GPL-3.txt) with the GCC
                       Runtime Library Exception (in gcc-runtime.txt), which
                       lets programs carry them under their own terms.
zlib.txt               zlib (the gzip support), linked in: the zlib license.
EOF
}
for bits in 64 32; do
  build=build-package-win$bits
  if [ "$bits" = 64 ]; then strip=x86_64-w64-mingw32-strip; else strip=i686-w64-mingw32-strip; fi
  quiet cmake -S . -B "$build" "${common[@]}" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw$bits.cmake
  quiet ninja -C "$build" -j"$jobs" qmu2mid qmuinfo unlump relump
  name=qmu2mid-$version-win$bits
  dir=$stage/$name
  mkdir -p "$dir"
  # Without their debug information (three quarters of their size): on
  # Windows no crash-report library of ours reads it. The symbol table
  # stays, so a crash handler the user adds still names the functions.
  for tool in qmu2mid qmuinfo unlump relump; do
    "$strip" --strip-debug -o "$dir/$tool.exe" "$build/$tool.exe"
  done
  as_text README.md "$dir/README.txt"
  as_text LICENSE "$dir/LICENSE.txt"
  as_text CHANGELOG.md "$dir/CHANGELOG.txt"
  licenses "$dir/LICENSES"
  find "$dir" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  (cd "$stage" && find "$name" | LC_ALL=C sort | quiet zip -X -9 -q "$dist/$name.zip" -@)
done

# ---- the source
git archive --format=tar.gz --prefix="pelikram-$version/" -o "dist/pelikram-$version.tar.gz" HEAD

(cd dist && sha256sum -- *.deb *.zip *.tar.gz >SHA256SUMS)
echo "package.sh: dist/ holds release $version:"
ls -l dist
