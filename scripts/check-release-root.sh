#!/usr/bin/env bash
# Tests the release the way a Debian user meets it, on a fresh Debian root
# (scripts/check-fresh-machine.sh --release DIST makes the root, copies the
# checkout to /root/project and DIST's files to /root/dist, and runs this
# there as root):
#  - SHA256SUMS matches the files;
#  - `apt-get install ./pelikram-tools_<version>_amd64.deb` pulls every
#    run-time dependency from Debian by itself; qmu2mid converts the example
#    song, qmu2wav renders it, qmuinfo --json describes it, unlump extracts
#    the example archive (and relump gives it back), every tool names the
#    version, `man qmu2mid` renders; `apt-get purge` then leaves nothing of
#    the package on disk;
#  - pelikram-dev: a small host program finds the library with
#    find_package(pelikram <major>.<minor> REQUIRED), links and runs; a
#    version of another minor is refused; purged, nothing is left;
#  - the source tarball holds every file of the commit, builds and passes
#    its quick start (`bash scripts/run-example.sh`), whose converter writes
#    the same MIDI file as the packaged one.
#
#   check-release-root.sh DIST   (as root; on a machine of no value: it
#                                 installs and removes packages)
set -euo pipefail
dist=$(realpath "${1:?usage: check-release-root.sh DIST}")
project=$(cd "$(dirname "$0")/.." && pwd)
export DEBIAN_FRONTEND=noninteractive
apt=(apt-get -y -q -o DPkg::Lock::Timeout=600)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
step() { echo "== [${SECONDS}s] $*"; }
die() {
  echo "check-release-root: $*" >&2
  exit 1
}
# A step's output only when it fails.
quiet() {
  "$@" >"$work/log" 2>&1 || { cat "$work/log" >&2; die "failed: $*"; }
}

cd "$dist"
tools_deb=$(ls pelikram-tools_*_amd64.deb)
dev_deb=$(ls pelikram-dev_*_amd64.deb)
version=${tools_deb#pelikram-tools_}
version=${version%_amd64.deb}
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || die "no version in the name $tools_deb"
major_minor=${version%.*}
step "release $version: checking SHA256SUMS"
quiet sha256sum -c SHA256SUMS
for f in "$dev_deb" "qmu2mid-$version-win64.zip" "qmu2mid-$version-win32.zip" "pelikram-$version.tar.gz"; do
  [ -f "$f" ] || die "$f is missing"
  grep -q " $f\$" SHA256SUMS || die "SHA256SUMS does not name $f"
done

# After a purge, what is left of the paths dpkg listed for a package
# (the list in $1), and of dpkg's own records of it.
left_after_purge() {
  local list=$1 path
  ls /var/lib/dpkg/info/"$(basename "$list" .files)".* 2>/dev/null || true
  while IFS= read -r path; do
    [ "$path" = /. ] && continue
    if [ -L "$path" ] || [ -f "$path" ]; then
      echo "$path"
    elif [ -d "$path" ] && [ -z "$(ls -A "$path")" ]; then
      echo "$path (an empty folder)"
    fi
  done <"$list"
}

step "apt-get install ./$tools_deb"
quiet "${apt[@]}" update
quiet "${apt[@]}" install "./$tools_deb"
dpkg-query -L pelikram-tools >"$work/pelikram-tools.files"
for tool in qmu2mid qmu2wav qmuinfo unlump relump; do
  [ "$(command -v "$tool")" = "/usr/bin/$tool" ] || die "$tool is not installed in /usr/bin"
  line=$("$tool" --version 2>&1) || die "$tool does not run: $line"
  [[ $line == "$tool $version (commit "* ]] || die "$tool --version says: $line"
done
echo "every tool says: $(qmu2mid --version)"

step "the installed tools on the examples"
cd "$work"
cp "$project/examples/ode_to_joy.qmu" "$project/examples/demo.rpg" .
quiet qmu2mid ode_to_joy.qmu song.mid
[ "$(head -c 4 song.mid)" = MThd ] || die "qmu2mid wrote no MIDI file"
quiet qmu2wav ode_to_joy.qmu song.wav
python3 - song.wav <<'PY' || die "qmu2wav wrote no sound of the song's length"
import sys, wave
with wave.open(sys.argv[1]) as w:
    seconds = w.getnframes() / w.getframerate()
    assert w.getnchannels() == 2 and w.getsampwidth() == 2, "not 16-bit stereo"
    assert 30.27 <= seconds <= 33.3, seconds
    print(f"qmu2wav: {seconds:.2f} s at {w.getframerate()} frames per second")
PY
qmuinfo --json ode_to_joy.qmu >info.json
python3 - info.json <<'PY' || die "qmuinfo --json did not describe the example"
import json, sys
info = json.load(open(sys.argv[1]))
assert info["ticks"] == 2240 and info["midi_events"] == 138 and info["loops_forever"], info
assert [c["channel"] for c in info["channels"]] == [0, 1, 2, 3, 4], info["channels"]
print(f"qmuinfo: {info['seconds']} s, {info['midi_events']} MIDI events, {len(info['voices'])} voices")
PY
quiet unlump demo.rpg lumps
unlump --list demo.rpg >list.txt
lumps=$(find lumps -type f | wc -l)
[ "$lumps" -gt 0 ] || die "unlump extracted nothing"
quiet relump lumps again.rpg
cmp -s demo.rpg again.rpg || die "relump of what unlump extracted is not the example archive"
echo "unlump: $lumps lumps extracted; relump gives back the archive byte for byte"

step "man qmu2mid, with man-db installed as a user has it"
quiet "${apt[@]}" install man-db
man qmu2mid >man.txt 2>man.err || die "man qmu2mid failed: $(cat man.err)"
grep -q "qmu2mid . convert a QMU song" man.txt || die "man qmu2mid shows no NAME line"
grep -q "pelikram $version" man.txt || die "man qmu2mid names another version: $(tail -1 man.txt)"
echo "man: $(grep -c . man.txt) lines, footer: $(tail -1 man.txt | tr -s ' ')"

step "apt-get purge pelikram-tools"
quiet "${apt[@]}" purge pelikram-tools
left_after_purge "$work/pelikram-tools.files" >left.txt
[ ! -s left.txt ] || die "the purge left: $(cat left.txt)"
dpkg-query -W pelikram-tools >/dev/null 2>&1 && die "dpkg still knows pelikram-tools"
echo "nothing of its $(wc -l <"$work/pelikram-tools.files") paths is left"

step "apt-get install ./$dev_deb, and a host program built against it"
quiet "${apt[@]}" install "$dist/$dev_deb"
dpkg-query -L pelikram-dev >"$work/pelikram-dev.files"
mkdir host
cat >host/CMakeLists.txt <<EOF
cmake_minimum_required(VERSION 3.20)
project(host LANGUAGES CXX)
find_package(pelikram \${WANT} REQUIRED)
add_executable(host main.cpp)
target_link_libraries(host PRIVATE pelikram::pelikram)
EOF
# The SHA-1 and the gzip support: the library's own code and the libdeflate
# it asks for, through the installed headers.
cat >host/main.cpp <<'EOF'
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <pelikram/files/gzip.h>
#include <pelikram/files/sha1.h>

int main() {
  const char text[] = "abc";
  unsigned char hash[pk::SHA1_DIGEST_SIZE];
  pk::SHA1(hash, text, 3);
  unsigned char *packed = nullptr, *unpacked = nullptr;
  size_t packed_size = 0, unpacked_size = 0;
  if (pk::compress_gzip(reinterpret_cast<const unsigned char*>(text), 3, &packed, &packed_size, 0) ||
      pk::decompress_gzip(packed, packed_size, &unpacked, &unpacked_size) || unpacked_size != 3 ||
      std::memcmp(unpacked, text, 3) != 0)
    return 1;
  std::free(packed);
  std::free(unpacked);
  std::printf("%s\n", pk::SHA1_TO_STRING(hash).c_str());
  return 0;
}
EOF
quiet cmake -S host -B host/build -DWANT="$major_minor"
quiet cmake --build host/build
out=$(host/build/host) || die "the host program failed"
[ "$out" = a9993e364706816aba3e25717850c26c9cd0d89d ] || die "the host program printed $out"
echo "find_package(pelikram $major_minor REQUIRED) found, linked and ran: SHA-1 and gzip work"
# SameMinorVersion: a host asking for another minor version is refused.
other=${version%%.*}.$((${major_minor#*.} + 1))
if cmake -S host -B host/other -DWANT="$other" >"$work/log" 2>&1; then
  die "find_package(pelikram $other REQUIRED) accepted release $version"
fi
echo "find_package(pelikram $other REQUIRED) is refused, as it must be"
quiet "${apt[@]}" purge pelikram-dev
left_after_purge "$work/pelikram-dev.files" >left.txt
[ ! -s left.txt ] || die "the purge of pelikram-dev left: $(cat left.txt)"
echo "pelikram-dev purged: nothing of its $(wc -l <"$work/pelikram-dev.files") paths is left"

step "the source tarball: every file of the commit, and its quick start"
tarball=$dist/pelikram-$version.tar.gz
# (git reads the first record only: a pipe from zcat would end in SIGPIPE.)
commit=$(git get-tar-commit-id < <(zcat "$tarball")) || die "$tarball is not a git archive"
if [ "$(git -C "$project" rev-parse HEAD 2>/dev/null)" = "$commit" ]; then
  tar -tzf "$tarball" | sed -n "s|^pelikram-$version/||p" | grep -v '/$' | grep . | sort >in-tarball.txt
  git -C "$project" ls-files | sort >in-commit.txt
  diff in-commit.txt in-tarball.txt >/dev/null ||
    die "the tarball differs from commit $commit: $(diff in-commit.txt in-tarball.txt | head -5)"
  echo "the tarball holds the $(wc -l <in-commit.txt) files of commit ${commit:0:12}"
else
  echo "the checkout is not at the tarball's commit ${commit:0:12}: its file list is not compared"
fi
mkdir src
tar -xzf "$tarball" -C src
cd "src/pelikram-$version"
bash scripts/run-example.sh || die "the tarball's quick start failed"
cmp -s build-example/example.mid "$work/song.mid" ||
  die "the tarball's qmu2mid writes another MIDI file than the packaged one"
line=$(build-example/qmu2mid --version)
[[ $line == "qmu2mid $version (commit ${commit:0:12}, "* ]] || die "the tarball's qmu2mid says: $line"
echo "the tarball builds; its converter says \"$line\" and writes the packaged one's bytes"
echo "check-release-root: release $version passed, after ${SECONDS}s"
