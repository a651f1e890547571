#!/usr/bin/env bash
# Installs what is missing, builds the converter and converts a bundled
# example song into build/example.mid, then shows the start of its events.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh
cmake -S . -B build -G Ninja >/dev/null
ninja -C build qmu2mid >/dev/null
song=${1:-examples/tune.qmu}
./build/qmu2mid "$song" build/example.mid
echo "Converted $song into build/example.mid ($(stat -c %s build/example.mid) bytes). First events:"
midicsv build/example.mid | head -n 12
