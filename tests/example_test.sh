#!/usr/bin/env bash
# Installs the project into a fresh prefix, builds the C example door
# against the installed library through pkg-config, and runs it against
# the emulator. Every file is looked for in the build's own install
# directories, which CMake passes in the environment (CMAKE_INSTALL_LIBDIR
# and the others, NIMBREL_CONFDIR); the build may name any of them
# absolutely, as a Debian build names /etc/nimbrel.
set -euo pipefail
build=$1
src=$2
dest=$(mktemp -d /tmp/nimbrel-install-XXXXXX)
trap 'rm -rf "$dest"' EXIT

# at STAGE BASE DIR: where an install staged at STAGE puts DIR, a
# directory under the prefix BASE or an absolute one.
at() {
	case $3 in
	/*) echo "$1$3" ;;
	*) echo "$2/$3" ;;
	esac
}

# Installed under a prefix as a sysop installs from the tree. Staged
# first, so that an absolute directory lands in the stage instead of on
# this machine; then the prefix is moved to where its files name it.
prefix=$dest/usr
stage=$dest/stage
DESTDIR="$stage" cmake --install "$build" --prefix "$prefix" >/dev/null
mv "$stage$prefix" "$prefix"
bin=$(at "$stage" "$prefix" "$CMAKE_INSTALL_BINDIR")
lib=$(at "$stage" "$prefix" "$CMAKE_INSTALL_LIBDIR")
inc=$(at "$stage" "$prefix" "$CMAKE_INSTALL_INCLUDEDIR")
man=$(at "$stage" "$prefix" "$CMAKE_INSTALL_MANDIR")
data=$(at "$stage" "$prefix" "$CMAKE_INSTALL_DATADIR")
doc=$(at "$stage" "$prefix" "$CMAKE_INSTALL_DOCDIR")
conf=$(at "$stage" "$prefix" "$NIMBREL_CONFDIR")
for f in "$bin"/{bnimbrel,bnimbrel-check,ddhost} "$inc"/{dd.h,dd.hpp} \
	"$lib"/{libdd.a,libdd.so.1,pkgconfig/libdd.pc} \
	"$man"/man1/{bnimbrel.1,bnimbrel-check.1,ddhost.1} "$man/man3/libdd.3" \
	"$conf/nimbrel.cfg" "$data/nimbrel/ads/bbs.txt" \
	"$doc"/examples/{hello.c,README.md} "$doc/hooking.md" \
	"$data/nimbrel/packtmp.sh"; do
	[ -e "$f" ] || { echo "not installed: ${f#"$dest"/}"; exit 1; }
done
# Every function has a page that shows the library's, and dd.hpp its own.
for f in dd_prompt dd_initdoor writedm freecdatas dd_lastexchange; do
	grep -qx '.so man3/libdd.3' "$man/man3/$f.3" || { echo "no page: $f"; exit 1; }
done
[ -f "$man/man3/dd.hpp.3" ] || { echo "no page: dd.hpp"; exit 1; }
if command -v man >/dev/null; then
	MANPATH="$man" man -w dd_prompt >/dev/null
	MANPATH="$man" man -w dd.hpp >/dev/null
fi
# The sample configuration names its templates under the prefix, where
# the checker finds them.
grep -qx "$data/nimbrel/ads/bbs.txt" "$conf/nimbrel.cfg"
"$bin/bnimbrel-check" "$conf/nimbrel.cfg" >/dev/null
# Every file is installed once: the manifest is an exact uninstall list.
[ -z "$(sort "$build/install_manifest.txt" | uniq -d)" ] || { echo "installed twice"; exit 1; }
# The shared library carries its version in its soname.
objdump -p "$lib/libdd.so" | grep -q 'SONAME *libdd.so.1'

export PKG_CONFIG_PATH="$lib/pkgconfig"
grep -q "^prefix=$prefix\$" "$lib/pkgconfig/libdd.pc"
[ "$(pkg-config --variable=libdir libdd)" = "$lib" ] || { echo "pkg-config libdir"; exit 1; }
cc -std=c99 -pedantic -Wall -Wextra -Werror "$src/examples/hello.c" \
	$(pkg-config --cflags --libs libdd) -Wl,-rpath,"$lib" -o "$dest/hello"
# Statically too, for doors that ship alone, as libdd(3) shows it.
cc -std=c11 -pedantic -Wall -Werror "$src/examples/hello.c" $(pkg-config --cflags libdd) \
	"$(pkg-config --variable=libdir libdd)/libdd.a" -o "$dest/hello-static"
! objdump -p "$dest/hello-static" | grep -q 'NEEDED *libdd' || { echo "hello-static needs libdd.so"; exit 1; }

node="ex$$"
for door in hello hello-static; do
	out=$("$bin/ddhost" -u "$dest/user.txt" -s 103="Jane Doe" "$node" -- "$dest/$door" "$node" 2>/dev/null)
	expect='host: changestatus str="Hello door"
host: value 103 get -> "Jane Doe"
host: sendstring str="Hello, Jane Doe!\r\n"
host: close'
	[ "$out" = "$expect" ] || { printf 'unexpected transcript:\n%s\n' "$out"; exit 1; }
	[ "$(cat "$dest/user.txt")" = "$(printf 'Hello, Jane Doe!\r')" ] || { echo "user text"; exit 1; }
done
# The C++ door, on dd.hpp alone, C++17.
c++ -std=c++17 -Wall -Wextra -Werror "$src/examples/trivia.cc" \
	$(pkg-config --cflags --libs libdd) -Wl,-rpath,"$lib" -o "$dest/trivia"
out=$("$bin/ddhost" -s 103="Jane Doe" -a 3.str=324 -a 4.data1=13 "$node" -- "$dest/trivia" "$node" 2>/dev/null)
expect='host: changestatus str="Trivia: asking"
host: value 103 get -> "Jane Doe"
host: sendstring str="Welcome, Jane Doe. How many bytes has a door'"'"'s record? "
host: prompt data1=3 data2=0 str="" -> "324"
host: sendstring str="\r\nRight, Jane Doe!"
host: sendstring str=" Press any key: "
host: hotkey data1=0 -> 13
host: sendstring str="\r\nBye!\r\n"
host: changestatus str="Trivia: done"
host: close'
[ "$out" = "$expect" ] || { printf 'unexpected transcript of trivia:\n%s\n' "$out"; exit 1; }

# The Python package, from the prefix alone: the examples' door on the
# installed library, found by LIBDD_PATH as no linker path names it.
pydir=$(at "$stage" "$prefix" "$NIMBREL_PYTHONDIR")
for f in "$pydir"/libdd/{__init__.py,_catalogue.py,py.typed} \
	"$doc"/examples/{hello.py,quiz.py,describe.py,README-python.md} "$man/man3/libdd.py.3"; do
	[ -e "$f" ] || { echo "not installed: ${f#"$dest"/}"; exit 1; }
done
# With the metadata of the project's version, where the build made the
# wheel.
if [ -e "$build/python/dist" ]; then
	version=$(sed -n 's/^project(nimbrel VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
	grep -qx "Version: $version" "$pydir/libdd-$version.dist-info/METADATA" ||
		{ echo "no metadata of libdd $version"; exit 1; }
	[ "$(PYTHONPATH="$pydir" /usr/bin/python3 -c 'import importlib.metadata as m; print(m.version("libdd"))')" = "$version" ] ||
		{ echo "importlib.metadata does not see libdd $version"; exit 1; }
fi
out=$(PYTHONPATH="$pydir" LIBDD_PATH="$lib/libdd.so.1" PYTHONDONTWRITEBYTECODE=1 \
	"$bin/ddhost" -s 103="Jane Doe" "$node" -- /usr/bin/python3 "$doc/examples/hello.py" "$node" 2>/dev/null)
[ "$out" = 'host: changestatus str="Hello door"
host: value 103 get -> "Jane Doe"
host: sendstring str="Hello, Jane Doe!\r\n"
host: close' ] || { printf 'unexpected transcript of hello.py:\n%s\n' "$out"; exit 1; }

# As a packager installs: a staging DESTDIR, the prefix of the target
# system in the pkg-config file, and the manifest that uninstalls it.
stage="$dest/pkg"
DESTDIR="$stage" cmake --install "$build" --prefix /opt/nimbrel >/dev/null
[ -x "$(at "$stage" "$stage/opt/nimbrel" "$CMAKE_INSTALL_BINDIR")/bnimbrel" ] || { echo "DESTDIR install"; exit 1; }
grep -q '^prefix=/opt/nimbrel$' "$(at "$stage" "$stage/opt/nimbrel" "$CMAKE_INSTALL_LIBDIR")/pkgconfig/libdd.pc"
grep -qx "$(at "" /opt/nimbrel "$CMAKE_INSTALL_DATADIR")/nimbrel/ads/door.txt" \
	"$(at "$stage" "$stage/opt/nimbrel" "$NIMBREL_CONFDIR")/nimbrel.cfg"
grep -qx "$(at "" /opt/nimbrel "$CMAKE_INSTALL_BINDIR")/bnimbrel-check" "$build/install_manifest.txt"
sed "s|^|$stage|" "$build/install_manifest.txt" | xargs rm -f
[ -z "$(find "$stage" -type f)" ] || { echo "the manifest missed files"; exit 1; }

echo "example doors: installed, built through pkg-config and run"
