#!/usr/bin/env bash
# Times the Windows build's qmu2mid.exe and unlump.exe under Wine beside the
# Linux build's qmu2mid and unlump on the same machine, with hyperfine, on
# the bundled example song, a 5 MB song and the example archive. For
# information: on small inputs Wine's own process start-up is most of the
# time, which the "start-up" line (cmd /c exit under Wine, /bin/true on
# Linux) shows apart.
#
# Usage: scripts/bench-windows.sh [Linux build, default build] [Windows build, default build-win64]
# Needs both builds with their tools (scripts/test.sh and
# scripts/test-windows.sh make them) and hyperfine and jq (setup-debian.sh).
# One wineserver stays up for the run, as in the Windows test run.
set -euo pipefail
cd "$(dirname "$0")/.."
linux=${1:-build}
win=${2:-build-win64}
for f in "$linux/qmu2mid" "$linux/unlump" "$linux/bench/make_bench_songs" "$win/qmu2mid.exe" "$win/unlump.exe" "$win/wine-run"; do
  [ -x "$f" ] || { echo "bench-windows: $f is missing (build both first)" >&2; exit 1; }
done
export WINEPREFIX="$PWD/$win/wineprefix" WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
wineserver -p || true  # one may already serve this prefix
work=$(mktemp -d)
trap 'wineserver -k || true; rm -rf "$work"' EXIT
"$win/wine-run" cmd /c exit 0 >/dev/null 2>&1 || true
"$linux/bench/make_bench_songs" "$work" >/dev/null
cp examples/ode_to_joy.qmu "$work/example.qmu"
cp examples/demo.rpg "$work/demo.rpg"
run="$PWD/$win/wine-run"

# One line: the two mean times and their ratio (Wine over Linux).
compare() {
  local name=$1 linux_cmd=$2 wine_cmd=$3
  hyperfine -N --warmup 3 --min-runs 20 --style none --export-json "$work/r.json" \
    -n linux "$linux_cmd" -n wine "$wine_cmd" >/dev/null
  jq -r --arg name "$name" '
    (.results[] | select(.command == "linux") | .mean) as $l |
    (.results[] | select(.command == "wine") | .mean) as $w |
    def ms: . * 1e6 | round / 1000;
    "\($name): Linux \($l | ms) ms, Wine \($w | ms) ms, ratio \($w / $l * 100 | round / 100)"' "$work/r.json"
}
cd "$work"
compare "start-up" "/bin/true" "$run cmd /c exit 0"
for song in example song5m; do
  compare "qmu2mid $song" "$OLDPWD/$linux/qmu2mid $song.qmu l.mid" "$run $OLDPWD/$win/qmu2mid.exe $song.qmu w.mid"
  cmp -s l.mid w.mid || { echo "bench-windows: the two builds wrote different MIDI files for $song" >&2; exit 1; }
done
compare "unlump demo.rpg" "$OLDPWD/$linux/unlump demo.rpg out-l" "$run $OLDPWD/$win/unlump.exe demo.rpg out-w"
