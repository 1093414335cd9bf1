#!/usr/bin/env bash
# The Debian packages as Debian builds them and a sysop meets them: built
# with their tests from a clean clone, lintian-clean, installed and used
# by the autopkgtest smoke test (debian/tests), upgraded with a changed
# configuration kept, and purged without a trace. Run by .ci/run after the
# other tests; needs root. NIMBREL_JOBS, when set, is how many jobs the
# build and its tests may run at once (every core otherwise).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
[ "$(id -u)" = 0 ] || { echo "package test: needs root for apt-get"; exit 1; }
export DEBIAN_FRONTEND=noninteractive
missing=$(for p in $(sed -n 's/^\(build\|package\): *//p' "$top/packages.txt"); do
	dpkg -s "$p" >/dev/null 2>&1 || echo "$p"; done)
if [ -n "$missing" ]; then
	apt-get update -qq
	apt-get install -y -qq $missing >/dev/null
fi

work=$(mktemp -d /tmp/nimbrel-pkg-XXXXXX)
pkgs="nimbrel ddhost libdd1 libdd-dev python3-libdd"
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
cmake --build "$work/nogtest" ${NIMBREL_JOBS:+-j"$NIMBREL_JOBS"} >/dev/null
[ -x "$work/nogtest/bnimbrel" ] || fail "no door built without GoogleTest"

# build [OPTIONS]: the packages, with the tests unless OPTIONS say nocheck.
build() {
	DEB_BUILD_OPTIONS="noddebs ${NIMBREL_JOBS:+parallel=$NIMBREL_JOBS} $*" dpkg-buildpackage -us -uc -b >"$work/build.log" 2>&1 ||
		{ tail -30 "$work/build.log"; fail "dpkg-buildpackage failed"; }
}
dpkg-checkbuilddeps || fail "build dependencies missing (see packages.txt)"
build
grep -q '100% tests passed' "$work/build.log" || fail "the package build ran no tests"
# With Debian's flags (fortified, hardened) the compilers are as silent
# as in the project's own builds.
! grep -E '^[^ ]+:[0-9]+:([0-9]+:)? warning:' "$work/build.log" ||
	fail "the package build warns"
lintian --fail-on error,warning "$work"/nimbrel_*.changes || fail "lintian"
# The as-installed test, on this machine: autopkgtest installs the built
# packages and what the test depends on, then runs debian/tests/smoke.
autopkgtest "$work"/*.deb "$work/nimbrel/" -- null >"$work/autopkgtest.log" 2>&1 || {
	sed -n '/: test [^ ]*: \[-*$/,/: Binaries: resetting/p' "$work/autopkgtest.log"
	fail "autopkgtest"
}
dpkg -s $pkgs >/dev/null 2>&1 || fail "autopkgtest left the packages uninstalled"
# The system's /tmp/dd, made by the package at install as at boot.
dpkg -L ddhost | grep -qx /usr/lib/tmpfiles.d/ddhost.conf || fail "ddhost has no tmpfiles entry"
if command -v systemd-tmpfiles >/dev/null; then
	[ "$(stat -c '%U %a' /tmp/dd)" = "root 1777" ] || fail "/tmp/dd is not the system's: $(stat -c '%U %a' /tmp/dd)"
fi

# An upgrade keeps the sysop's changes to the configuration.
echo "sysop's own remark after the fifth end line" >>/etc/nimbrel/nimbrel.cfg
cd "$work/nimbrel"
sed -i "1s/(\(.*\))/(\1+rebuild1)/" debian/changelog
rm -f "$work"/*.deb
build nocheck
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
echo "packages: built with their tests, lintian-clean, tested as installed, upgraded and purged"
