#!/usr/bin/env bash
# Proves the quick start and the test suite on a fresh machine: makes a new
# Debian root with mmdebstrap (the buildd variant, from this machine's own
# package sources, plus what a new development machine of ours already
# has), clones the commit under test into root's home in it (/root/project,
# open to root only, as a newcomer working as root has it) and runs `bash
# scripts/run-example.sh`, then `bash scripts/test.sh` there under chroot.
# Nothing installed on this machine can hide a package that the quick start
# or the suite's setup forgets to install, and no test can lean on where
# this machine keeps its checkout.
#
# Usage: scripts/check-fresh-machine.sh [--release DIR]   (as root; a few minutes)
#
#   --release DIR   also checks a release on a second root, as fresh as the
#                   first: the checkout at /root/project, the files of DIR
#                   (the release's dist/ folder) at /root/dist, and `bash
#                   /root/project/scripts/check-release-root.sh /root/dist`
#                   run there as root, while the first root runs the suite.
#                   The check fails when that fails.
#
# The roots live in temporary directories. Each gets what a real machine
# has: proc, sys and dev (with its terminals, /dev/pts) mounted, and a
# localhost entry in /etc/hosts. Whatever runs in them is stopped, the
# mounts are always unmounted and the roots removed, also on failure or
# interruption. The output of the suite comes last: its final lines are
# CTest's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
usage() { echo "usage: check-fresh-machine.sh [--release DIR]" >&2; exit 2; }
release=
while [ $# -gt 0 ]; do
  case $1 in
    --release)
      [ -n "${2:-}" ] || usage
      [ -d "$2" ] || { echo "check-fresh-machine: $2 is not a directory" >&2; exit 2; }
      release=$(cd "$2" && pwd)
      shift 2 ;;
    *) usage ;;
  esac
done
[ "$(id -u)" = 0 ] || { echo "check-fresh-machine: run as root (mmdebstrap, mount, chroot)" >&2; exit 1; }
command -v mmdebstrap >/dev/null || bash scripts/setup-debian.sh

# Beyond a buildd root, what the quick start's own first steps take for
# granted on a new machine of ours: git, Python and CMake. The other tools
# such a machine comes with (the clang tools, gdb, valgrind, heaptrack) are
# left out: a root with less in it can only hide fewer forgotten packages,
# and they made the root take minutes longer to make.
preinstalled=(git python3 cmake)
checkout=$(git rev-parse --show-toplevel)
commit=$(git rev-parse HEAD)
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
sources=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -s "$f" ] && sources+=("$f")
done
[ ${#sources[@]} -gt 0 ] || { echo "check-fresh-machine: no package sources in /etc/apt" >&2; exit 1; }

logs=$(mktemp -d)
roots=()
mounted=()
# Ends every process that runs inside one of the roots (found by its root
# directory, so also what a test left running in a session of its own).
stop_root_processes() {
  local signal p r root left
  for signal in TERM KILL; do
    left=0
    for p in /proc/[0-9]*; do
      r=$(readlink "$p/root" 2>/dev/null) || continue
      for root in "${roots[@]}"; do
        if [ "$r" = "$root" ]; then
          kill "-$signal" "${p#/proc/}" 2>/dev/null || true
          left=1
        fi
      done
    done
    [ "$left" = 1 ] || return 0
    sleep 1
  done
}
cleanup() {
  local status=$? m i root
  set +e
  trap '' INT TERM
  [ ${#roots[@]} -eq 0 ] || stop_root_processes TERM
  rm -rf "$logs"
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    m=${mounted[i]}
    umount -R "$m" 2>/dev/null || umount -R -l "$m" || true
  done
  # Remove a root only when nothing is mounted below it any more, and never
  # cross into another file system.
  for root in "${roots[@]}"; do
    if grep -q " $root[/ ]" /proc/mounts; then
      echo "check-fresh-machine: $root still has mounts; left in place" >&2
      status=1
    else
      rm -rf --one-file-system "$root"
    fi
  done
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A new empty root, in memory: making it writes thousands of small files,
# each forced to the disk by dpkg, which the check has no use for.
# Its path is in $made.
new_root() {
  made=$(mktemp -d "${TMPDIR:-/tmp}/fresh-root.XXXXXX")
  roots+=("$made")
  mount -t tmpfs -o size=8g,mode=0755 fresh-root "$made"; mounted+=("$made")
}
# What a real machine has that mmdebstrap leaves out, the checkout in
# root's home, and the machine's file systems mounted.
prepare_root() {
  local root=$1
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  printf '%s\n' "127.0.0.1	localhost" "::1		localhost ip6-localhost ip6-loopback" \
    "ff02::1		ip6-allnodes" "ff02::2		ip6-allrouters" >"$root/etc/hosts"
  git clone -q --no-hardlinks "$checkout" "$root/root/project"
  git -C "$root/root/project" checkout -q --detach "$commit"
  mount -t proc proc "$root/proc"; mounted+=("$root/proc")
  mount -t sysfs sysfs "$root/sys"; mounted+=("$root/sys")
  # Recursively, so that its terminals (/dev/pts) and /dev/shm come along.
  mount --rbind /dev "$root/dev"; mounted+=("$root/dev")
  mount --make-rslave "$root/dev"  # so that unmounting it leaves the machine's /dev alone
}
# Starts a command line as root in the root, with a new login's
# environment, in the background; its output goes to the log.
start_in_root() {
  local root=$1 log=$2 command=$3
  chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin \
    LANG=C.UTF-8 bash -c "$command" </dev/null >"$log" 2>&1 &
}

new_root; root=$made
echo "== [${SECONDS}s] making a fresh $suite root (mmdebstrap --variant=buildd)"
# This machine's apt settings for its sources (an archive snapshot may carry
# old dates) go into the root as well.
aptopts=()
while IFS= read -r opt; do aptopts+=(--aptopt="$opt"); done < <(apt-config dump | grep -E '^Acquire::Check-(Valid-Until|Date) ')
if ! mmdebstrap --variant=buildd --include="$(IFS=,; echo "${preinstalled[*]}")" \
    --dpkgopt=force-unsafe-io "${aptopts[@]}" "$suite" "$root" "${sources[@]}" >"$logs/mmdebstrap" 2>&1; then
  cat "$logs/mmdebstrap" >&2
  echo "check-fresh-machine: mmdebstrap failed (its log is above)" >&2
  exit 1
fi
release_pid=
if [ -n "$release" ]; then
  # A copy made before anything is installed in either: as fresh as a
  # second mmdebstrap, in seconds.
  new_root; release_root=$made
  cp -a "$root/." "$release_root/"
fi

echo "== [${SECONDS}s] cloning $commit into /root/project"
prepare_root "$root"
if [ -n "$release" ]; then
  prepare_root "$release_root"
  mkdir "$release_root/root/dist"
  cp -a "$release/." "$release_root/root/dist/"
  [ -f "$release_root/root/project/scripts/check-release-root.sh" ] ||
    { echo "check-fresh-machine: the commit under test has no scripts/check-release-root.sh" >&2; exit 1; }
  echo "== [${SECONDS}s] in a second fresh root, meanwhile: bash /root/project/scripts/check-release-root.sh /root/dist"
  start_in_root "$release_root" "$logs/release" "bash /root/project/scripts/check-release-root.sh /root/dist"
  release_pid=$!
fi

echo "== [${SECONDS}s] bash scripts/run-example.sh, in the fresh root"
start_in_root "$root" "$logs/example" "cd /root/project && bash scripts/run-example.sh"
example=0; wait $! || example=$?
cat "$logs/example"
if [ "$example" != 0 ]; then
  echo "check-fresh-machine: scripts/run-example.sh failed in the fresh root" >&2
  exit 1
fi
echo "== [${SECONDS}s] bash scripts/test.sh, in the fresh root"
start_in_root "$root" "$logs/suite" "cd /root/project && bash scripts/test.sh"
tests=0; wait $! || tests=$?

released=0
if [ -n "$release_pid" ]; then
  wait "$release_pid" || released=$?
  echo "== [${SECONDS}s] the release root's check (exit status $released):"
  cat "$logs/release"
fi
if [ "$released" != 0 ]; then
  echo "check-fresh-machine: the release check failed in its fresh root (its output is above)" >&2
fi
if [ "$tests" != 0 ]; then
  echo "check-fresh-machine: scripts/test.sh failed in the fresh root (its output is below)" >&2
fi
if [ "$tests" = 0 ] && [ "$released" = 0 ]; then
  what="the quick start and the suite work"
  [ -z "$release" ] || what="$what, and the release checks out,"
  echo "fresh machine check passed after ${SECONDS}s: $what on a new $suite root. The suite:"
fi
cat "$logs/suite"
[ "$tests" = 0 ] && [ "$released" = 0 ]
