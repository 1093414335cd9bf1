#!/usr/bin/env bash
# The Debian packages as a sysop and a door author meet them: built from a
# clean clone, lintian-clean, installed with apt-get, used with the
# installed files only, upgraded with a changed configuration kept, and
# purged without a trace. Run by .ci/run after the other tests; needs root.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
[ "$(id -u)" = 0 ] || { echo "package test: needs root for apt-get"; exit 1; }
export DEBIAN_FRONTEND=noninteractive
missing=$(for p in debhelper lintian dpkg-dev $(sed -n 's/^build: *//p' "$top/packages.txt"); do
	dpkg -s "$p" >/dev/null 2>&1 || echo "$p"; done)
if [ -n "$missing" ]; then
	apt-get update -qq
	apt-get install -y -qq $missing >/dev/null
fi

work=$(mktemp -d /tmp/nimbrel-pkg-XXXXXX)
pkgs="nimbrel libdd1 libdd-dev"
cleanup() {
	apt-get purge -y -qq $pkgs >/dev/null 2>&1 || true
	rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "package test: $*" >&2; exit 1; }

git clone -q "$top" "$work/nimbrel"
cd "$work/nimbrel"
# One version number: the project's, in CMakeLists.txt.
version=$(sed -n 's/^project(nimbrel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ "$(dpkg-parsechangelog -S Version)" = "$version" ] ||
	fail "debian/changelog is not at the project's version $version"

# Without GoogleTest the programs still build, and the tests are skipped.
cmake -S . -B "$work/nogtest" -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$work/nogtest.log"
grep -q "GoogleTest not found: the tests are skipped" "$work/nogtest.log" ||
	fail "no word of skipped tests"
cmake --build "$work/nogtest" >/dev/null
[ -x "$work/nogtest/bnimbrel" ] || fail "no door built without GoogleTest"

build() {
	DEB_BUILD_OPTIONS="nocheck noddebs" dpkg-buildpackage -us -uc -b >"$work/build.log" 2>&1 ||
		{ tail -30 "$work/build.log"; fail "dpkg-buildpackage failed"; }
}
build
lintian --fail-on error,warning "$work"/nimbrel_*.changes || fail "lintian"
apt-get install -y -qq "$work"/*.deb >/dev/null </dev/null

# From here on, only what the packages installed.
cd "$work"
bnimbrel-check /etc/nimbrel/nimbrel.cfg >check.out || { cat check.out; fail "bnimbrel-check"; }
ex=/usr/share/doc/libdd-dev/examples
cc -Wall -Werror "$ex/hello.c" $(pkg-config --cflags --libs libdd) -o hello
cc -Wall -Werror "$ex/hello.c" $(pkg-config --cflags libdd) \
	-Wl,-Bstatic $(pkg-config --libs libdd) -Wl,-Bdynamic -o hello-static
! ldd hello-static | grep -q libdd || fail "hello-static uses the shared library"
c++ -std=c++17 -Wall -Werror "$ex/trivia.cc" $(pkg-config --cflags --libs libdd) -o trivia
node="pkg$$"
for door in hello hello-static; do
	out=$(ddhost -s 103="Jane Doe" "$node" -- "./$door" "$node" 2>/dev/null)
	[ "$out" = 'host: changestatus str="Hello door"
host: value 103 get -> "Jane Doe"
host: sendstring str="Hello, Jane Doe!\r\n"
host: close' ] || fail "unexpected transcript of $door: $out"
done
ddhost -s 103="Jane Doe" -a 3.str=324 -a 4.data1=13 --record trivia.rec "$node" -- ./trivia "$node" >/dev/null 2>&1 ||
	fail "trivia under ddhost"
ddhost --expect trivia.rec "$node" -- ./trivia "$node" >/dev/null 2>&1 || fail "trivia replayed"
man -w dd_prompt >/dev/null 2>&1 || ! command -v man >/dev/null || fail "man dd_prompt"

# The door's whole job on an upload, as the demo does it.
mkdir up up/src
printf 'PACKAGE TEST UPLOAD\n' >up/src/file_id.diz
printf 'Read me.\n' >up/src/readme.txt
(cd up/src && zip -qq ../upload.zip file_id.diz readme.txt)
(cd up && sh /usr/share/doc/nimbrel/examples/packtmp.sh upload.zip)
status=0
(cd up && ddhost -s 103="Jane Doe" -s 104=Springfield -s 129=upload.zip "$node" -- \
	bnimbrel "$node" /etc/nimbrel/nimbrel.cfg >/dev/null 2>&1) || status=$?
[ "$status" = 68 ] || fail "the door ended with $status"
[ "$(unzip -Z1 up/upload.zip | wc -l)" = 3 ] || fail "the upload did not get both additions"
unzip -p up/upload.zip file_id.diz | tail -n 1 | grep -q '^| .* |$' || fail "no description line"

# An upgrade keeps the sysop's changes to the configuration.
echo "sysop's own remark after the fifth end line" >>/etc/nimbrel/nimbrel.cfg
cd "$work/nimbrel"
sed -i "1s/(\(.*\))/(\1+rebuild1)/" debian/changelog
rm -f "$work"/*.deb
build
apt-get install -y -qq "$work"/*.deb >/dev/null </dev/null
[ "$(dpkg-query -W -f '${Version}' nimbrel)" = "$version+rebuild1" ] || fail "not upgraded"
grep -q "sysop's own remark" /etc/nimbrel/nimbrel.cfg || fail "the upgrade replaced the configuration"

# Purged, nothing of theirs is left.
files=$(dpkg -L $pkgs | sort -u)
apt-get purge -y -qq $pkgs >/dev/null
left=""
for f in $files; do
	[ -f "$f" ] || [ -L "$f" ] && left="$left $f"
done
[ -z "$left" ] || fail "left after purge:$left"
[ ! -e /etc/nimbrel ] || fail "/etc/nimbrel left after purge"
echo "packages: built, lintian-clean, installed, used, upgraded and purged"
