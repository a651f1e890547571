#!/usr/bin/env bash
# The web page: installs what is missing (Debian's emscripten; the page's
# npm packages with npm ci, as package-lock.json pins them), builds the
# page's module in build-web/ with warnings as errors, puts the site
# together in build-web/site/ and serves it on http://127.0.0.1:8000 until
# stopped (Ctrl-C).
#
#   web.sh               build and serve
#   web.sh --build-only  build only
#
# The site is static: any web server can serve build-web/site/, and it
# loads nothing from any other host.
set -euo pipefail
cd "$(dirname "$0")/.."
serve=yes
for arg in "$@"; do
  case $arg in
    --build-only) serve=no ;;
    *) echo "usage: web.sh [--build-only]" >&2; exit 2 ;;
  esac
done
bash scripts/setup-debian.sh --web
# em++ runs node for its JavaScript passes, with Debian's node modules.
export NODE_PATH=/usr/share/nodejs
(cd web && npm ci --no-audit --no-fund --loglevel=error >/dev/null)

log=$(mktemp)
trap 'rm -f "$log"' EXIT
args=(-G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-web.cmake -DPK_WERROR=ON -DCMAKE_BUILD_TYPE=Release)
if command -v ccache >/dev/null; then
  args+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# A build folder made before keeps its choice of tests (scripts/test-web.sh
# builds them there); a new one is made without.
[ -f build-web/CMakeCache.txt ] || args+=(-DPK_TESTS=OFF)
if ! { cmake -S . -B build-web "${args[@]}" && ninja -C build-web qmu_web; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "web: building the page's module failed (the log is above)" >&2
  exit 1
fi

site=build-web/site
rm -rf "$site"
mkdir -p "$site/licenses"
cp web/index.html web/app.js web/style.css build-web/qmu_web.js build-web/qmu_web.wasm "$site/"
# The emulator's license, which the module carries.
cp /usr/share/common-licenses/GPL-3 "$site/licenses/GPL-3.0.txt"
echo "web: the site is in $site ($(du -sk "$site" | cut -f1) KiB)"
if [ "$serve" = yes ]; then
  echo "web: serving it on http://127.0.0.1:8000 (Ctrl-C stops)"
  exec python3 -m http.server 8000 --bind 127.0.0.1 --directory "$site"
fi
