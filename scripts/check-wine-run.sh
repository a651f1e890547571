#!/usr/bin/env bash
# Checks when wine-run (cmake/wine-run.in) starts a program a second time:
# only after a quick exit code 1 that wrote nothing to the files it was
# given. A fake Wine stands in for the real one: it does what its first
# argument says, and counts its starts.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cat >"$work/fake-wine" <<'FAKE'
#!/bin/bash
echo start >>"$FAKE_STARTS"
case "$1" in
  silent-1) exit 1 ;;
  usage-1) echo "Usage: tool <input>" >&2; exit 1 ;;
  slow-1) sleep 0.3; exit 1 ;;
  silent-2) exit 2 ;;
  ok) echo fine; exit 0 ;;
esac
FAKE
chmod +x "$work/fake-wine"
sed -e "s|@PK_WINE@|$work/fake-wine|" -e "s|@PK_WINEPREFIX@|$work/prefix|" \
  "$here/cmake/wine-run.in" >"$work/wine-run"
chmod +x "$work/wine-run"
export FAKE_STARTS="$work/starts"

failed=0
# what the fake does | where its output goes | starts expected | exit expected
check() {
  local what=$1 where=$2 want_starts=$3 want_rc=$4 rc=0
  : >"$FAKE_STARTS"
  case "$where" in
    file) "$work/wine-run" "$what" >"$work/out" 2>&1 || rc=$? ;;
    pipe) { "$work/wine-run" "$what" 2>&1 && echo 0 >"$work/rc" || echo $? >"$work/rc"; } | cat >"$work/out"
          rc=$(cat "$work/rc") ;;
  esac
  local starts
  starts=$(wc -l <"$FAKE_STARTS")
  if [ "$starts" -ne "$want_starts" ] || [ "$rc" -ne "$want_rc" ]; then
    echo "FAIL: $what to a $where: $starts starts and exit $rc, expected $want_starts and $want_rc"
    failed=1
  fi
}
check silent-1 file 2 1
check silent-1 pipe 2 1
check usage-1 file 1 1
check slow-1 file 1 1
check slow-1 pipe 1 1
check silent-2 file 1 2
check ok file 1 0
check ok pipe 1 0
# The second start is said on standard error.
: >"$FAKE_STARTS"
"$work/wine-run" silent-1 2>"$work/err" >/dev/null || true
grep -q "^wine-run: Wine ended silent-1 with exit code 1 after [0-9]* ms, before it could run; starting it again$" "$work/err" ||
  { echo "FAIL: the second start is not said: $(cat "$work/err")"; failed=1; }
[ "$failed" -eq 0 ] && echo "ok: wine-run starts again only a quick, silent exit code 1"
exit "$failed"
