#!/usr/bin/env bash
# Checks when wine-run (cmake/wine-run.in) starts a program a second time:
# only after a quick exit code 1 that wrote nothing to the files it was
# given; and what `wine-run --session` and `--end-session` start. A fake
# Wine stands in for the real one: it does what its first argument says,
# and counts its starts; a fake wineserver notes its arguments.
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
  --version) [ -z "$FAKE_NO_LOADER" ] || exit 126; echo wine-8.0 ;;
  cmd) echo "cmd $*" >>"$FAKE_STARTS" ;;
esac
FAKE
chmod +x "$work/fake-wine"
mkdir "$work/bin"
cat >"$work/bin/wineserver" <<'FAKE'
#!/bin/bash
echo "wineserver $* prefix=$WINEPREFIX" >>"$FAKE_STARTS"
FAKE
chmod +x "$work/bin/wineserver"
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

# A session: the loader is tried, then the server started and the prefix
# made, with nothing written to the caller; without a loader that starts,
# one line and nothing started.
session() {
  : >"$FAKE_STARTS"
  local rc=0
  PATH="$work/bin:$PATH" "$work/wine-run" "$@" >"$work/out" 2>"$work/err" || rc=$?
  echo "$rc"
}
expect_session() {
  local what=$1 got_rc=$2 want_rc=$3 want_starts=$4
  if [ "$got_rc" != "$want_rc" ] || [ "$(cat "$FAKE_STARTS")" != "$want_starts" ]; then
    echo "FAIL: $what: exit $got_rc and the starts [$(cat "$FAKE_STARTS")], expected $want_rc and [$want_starts]"
    failed=1
  fi
}
rc=$(session --session)
expect_session "--session" "$rc" 0 "start
wineserver -p prefix=$work/prefix
start
cmd cmd /c exit 0"
[ -s "$work/out" ] || [ -s "$work/err" ] && { echo "FAIL: --session wrote to its caller"; failed=1; }
[ -d "$work/prefix" ] || { echo "FAIL: --session made no prefix folder"; failed=1; }
rc=$(FAKE_NO_LOADER=1 session --session)
expect_session "--session without a loader" "$rc" 1 "start"
grep -q "^wine-run: the Wine loader .* does not start here" "$work/err" ||
  { echo "FAIL: --session without a loader says: $(cat "$work/err")"; failed=1; }
rc=$(session --end-session)
expect_session "--end-session" "$rc" 0 "wineserver -k prefix=$work/prefix"

[ "$failed" -eq 0 ] && echo "ok: wine-run starts again only a quick, silent exit code 1, and starts and ends sessions"
exit "$failed"
