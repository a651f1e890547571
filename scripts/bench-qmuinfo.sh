#!/usr/bin/env bash
# Times qmuinfo (text and --json) beside qmu2mid as whole processes with
# hyperfine, in one run, on a 5 MB song of distinct voices (every
# instrument command a voice heard nowhere else: the describer's worst
# case, bench/whole_process/songs.h), and prints the mean times and the
# ratios (qmuinfo's time over qmu2mid's). qmuinfo's output goes to
# /dev/null, qmu2mid's MIDI file to a temporary folder.
#
# Usage: scripts/bench-qmuinfo.sh [build directory, default build]
# Installs what is missing (hyperfine and jq are in setup-debian.sh's list),
# configures the build directory when it has no build yet, as test.sh does,
# and builds the programs it times.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bash scripts/setup-debian.sh
[ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja -DPK_WERROR=ON >/dev/null
ninja -C "$build" qmu2mid qmuinfo make_bench_songs >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/make_bench_songs" "$work"
song=$work/voices5m.qmu
voices=$("$build/qmuinfo" --json "$song" | jq '.voices | length')
hyperfine -N --warmup 3 --min-runs 20 --style none --export-json "$work/times.json" \
  -n qmu2mid "$build/qmu2mid $song $work/out.mid" \
  -n qmuinfo "$build/qmuinfo $song" \
  -n "qmuinfo --json" "$build/qmuinfo --json $song" >/dev/null
jq -r --arg voices "$voices" '
  (.results[] | select(.command == "qmu2mid") | .mean) as $m |
  def ms: . * 1e6 | round / 1000;
  def r: . * 100 | round / 100;
  "voices5m (\($voices) distinct voices): qmu2mid \($m | ms) ms",
  (.results[] | select(.command != "qmu2mid") |
   "  \(.command) \(.mean | ms) ms (ratio \(.mean / $m | r))")' "$work/times.json"
