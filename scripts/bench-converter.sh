#!/usr/bin/env bash
# Times the whole qmu2mid process against the minimal C converter in
# bench/whole_process (one read, one write, no library) with hyperfine, on
# a 20 KB and a 5 MB song, after checking that they write the same bytes.
# The minimal converter runs twice: as it is, and built to replace its
# output durably as qmu2mid does (a new file forced to the disk and renamed
# over the old, the folder forced to the disk), which is the fair anchor.
# Prints per song the mean times and the two ratios (qmu2mid time over each).
#
# Usage: scripts/bench-converter.sh [build directory, default build]
# Installs what is missing (hyperfine and jq are in setup-debian.sh's list),
# configures the build directory when it has no build yet, as test.sh does,
# and builds the three programs it times.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bash scripts/setup-debian.sh
[ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja -DPK_WERROR=ON >/dev/null
ninja -C "$build" qmu2mid minimal_qmu2mid minimal_qmu2mid_durable make_bench_songs >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/make_bench_songs" "$work"
for song in song20k song5m; do
  "$build/qmu2mid" "$work/$song.qmu" "$work/a.mid" >/dev/null
  "$build/bench/minimal_qmu2mid" "$work/$song.qmu" "$work/b.mid" >/dev/null
  "$build/bench/minimal_qmu2mid_durable" "$work/$song.qmu" "$work/c.mid" >/dev/null
  for other in b c; do
    cmp -s "$work/a.mid" "$work/$other.mid" || { echo "bench-converter: outputs differ for $song" >&2; exit 1; }
  done
  hyperfine -N --warmup 20 --min-runs 200 --style none --export-json "$work/$song.json" \
    -n qmu2mid "$build/qmu2mid $work/$song.qmu $work/a.mid" \
    -n minimal "$build/bench/minimal_qmu2mid $work/$song.qmu $work/b.mid" \
    -n durable "$build/bench/minimal_qmu2mid_durable $work/$song.qmu $work/c.mid" >/dev/null
  jq -r --arg song "$song" '
    (.results[] | select(.command == "qmu2mid") | .mean) as $a |
    (.results[] | select(.command == "minimal") | .mean) as $b |
    (.results[] | select(.command == "durable") | .mean) as $c |
    def ms: . * 1e6 | round / 1000;
    def r: . * 100 | round / 100;
    "\($song): qmu2mid \($a | ms) ms, minimal \($b | ms) ms (ratio \($a / $b | r)), minimal durable \($c | ms) ms (ratio \($a / $c | r))"' \
    "$work/$song.json"
done
