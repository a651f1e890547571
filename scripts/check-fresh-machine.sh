#!/usr/bin/env bash
# Proves the quick start on a fresh machine: makes a new Debian root with
# mmdebstrap (the buildd variant, from this machine's own package sources,
# plus what a new development machine of ours already has), clones the
# commit under test into it and runs `bash scripts/run-example.sh` there
# under chroot. Nothing installed on this machine can hide a package that
# the quick start forgets to install.
#
# Usage: scripts/check-fresh-machine.sh   (as root; a few minutes)
# The root lives in a temporary directory; proc, dev and sys are mounted for
# the run and always unmounted, and the root removed, also on failure.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" = 0 ] || { echo "check-fresh-machine: run as root (mmdebstrap, mount, chroot)" >&2; exit 1; }
command -v mmdebstrap >/dev/null || bash scripts/setup-debian.sh

# Beyond a buildd root, what the quick start's own first steps take for
# granted on a new machine of ours: git, Python and CMake. The other tools
# such a machine comes with (the clang tools, gdb, valgrind, heaptrack) are
# left out: a root with less in it can only hide fewer forgotten packages,
# and they made the root take minutes longer to make.
preinstalled=(git python3 cmake)
commit=$(git rev-parse HEAD)
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
sources=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -s "$f" ] && sources+=("$f")
done
[ ${#sources[@]} -gt 0 ] || { echo "check-fresh-machine: no package sources in /etc/apt" >&2; exit 1; }

root=$(mktemp -d "${TMPDIR:-/tmp}/fresh-root.XXXXXX")
log=$(mktemp)
mounted=()
cleanup() {
  local status=$? m i
  rm -f "$log"
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    m=${mounted[i]}
    umount -R "$m" 2>/dev/null || umount -R -l "$m" || true
  done
  # Remove the root only when nothing is mounted below it any more, and
  # never cross into another file system.
  if grep -q " $root[/ ]" /proc/mounts; then
    echo "check-fresh-machine: $root still has mounts; left in place" >&2
    status=1
  else
    rm -rf --one-file-system "$root"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
# The root lives in memory: making it writes thousands of small files, each
# forced to the disk by dpkg, which the check has no use for.
mount -t tmpfs -o size=8g,mode=0755 fresh-root "$root"; mounted+=("$root")
echo "== [${SECONDS}s] making a fresh $suite root (mmdebstrap --variant=buildd)"
# This machine's apt settings for its sources (an archive snapshot may carry
# old dates) go into the root as well.
aptopts=()
while IFS= read -r opt; do aptopts+=(--aptopt="$opt"); done < <(apt-config dump | grep -E '^Acquire::Check-(Valid-Until|Date) ')
if ! mmdebstrap --variant=buildd --include="$(IFS=,; echo "${preinstalled[*]}")" \
    --dpkgopt=force-unsafe-io "${aptopts[@]}" "$suite" "$root" "${sources[@]}" >"$log" 2>&1; then
  cat "$log" >&2
  echo "check-fresh-machine: mmdebstrap failed (its log is above)" >&2
  exit 1
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"

echo "== [${SECONDS}s] cloning $commit into it"
git clone -q --no-hardlinks "$(git rev-parse --show-toplevel)" "$root/root/project"
git -C "$root/root/project" checkout -q --detach "$commit"

mount -t proc proc "$root/proc"; mounted+=("$root/proc")
mount -t sysfs sysfs "$root/sys"; mounted+=("$root/sys")
mount --rbind /dev "$root/dev"; mounted+=("$root/dev")
mount --make-rslave "$root/dev"  # so that unmounting it leaves the machine's /dev alone

echo "== [${SECONDS}s] bash scripts/run-example.sh, in the fresh root"
chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin LANG=C.UTF-8 \
  bash -c 'cd /root/project && bash scripts/run-example.sh'
echo "fresh machine check passed after ${SECONDS}s: the quick start works on a new $suite root"
