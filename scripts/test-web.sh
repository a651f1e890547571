#!/usr/bin/env bash
# The web build's tests: the unit tests under node (build-web/, on
# emscripten's in-memory file system), the page's module under node
# against the native converter and describer (web/test/node_test.js), then
# the page in headless Chromium
# against the native converter and describer (web/test/browser_test.js,
# which also prints the speed figures and saves build-web/page.png).
# The native tools come from build/, built here when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh --web-test
export NODE_PATH=/usr/share/nodejs
jobs="$(nproc)"
launch=()
if command -v ccache >/dev/null; then
  launch=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Quiet when all goes well; the whole log when something fails.
run() {
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    echo "test-web: failed: $*" >&2
    exit 1
  fi
}

(cd web && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
run cmake -S . -B build-web -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-web.cmake \
  -DPK_WERROR=ON -DCMAKE_BUILD_TYPE=Release -DPK_TESTS=ON "${launch[@]}"
run ninja -C build-web
if ! ctest --test-dir build-web -j"$jobs" --output-on-failure >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
grep -E "tests passed|Total Test time" "$log"

# The page against the native tools.
[ -f build/build.ninja ] || run cmake -S . -B build -G Ninja -DPK_WERROR=ON "${launch[@]}"
run ninja -C build qmu2mid qmuinfo
node --no-experimental-fetch web/test/node_test.js build-web/qmu_web.js build
bash scripts/web.sh --build-only
node web/test/browser_test.js build-web/site build
