#!/usr/bin/env bash
# Installs what is missing for it, builds the converter and converts a
# bundled example song (or the song given) into build-example/example.mid,
# then shows the start of its events. Build errors are shown as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh --example
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Quiet when all goes well; the whole log when the build fails.
if ! { cmake -S . -B build-example -G Ninja -DPK_TESTS=OFF -DPK_BENCH=OFF &&
       ninja -C build-example qmu2mid; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "run-example: building the converter failed (the log is above)" >&2
  exit 1
fi
song=${1:-examples/ode_to_joy.qmu}
out=build-example/example.mid
rm -f "$out"
./build-example/qmu2mid "$song" "$out"
if [ ! -f "$out" ]; then
  echo "run-example: $song was not converted (the converter said why above)" >&2
  exit 1
fi
echo "Converted $song into $out ($(stat -c %s "$out") bytes). First events:"
midicsv "$out" >"$log"  # whole, so that a long song does not break the pipe
head -n 12 "$log"
