#!/usr/bin/env bash
# Installs the project into a fresh prefix, builds the C example door
# against the installed library through pkg-config, and runs it against
# the emulator.
set -euo pipefail
build=$1
src=$2
dest=$(mktemp -d /tmp/nimbrel-install-XXXXXX)
trap 'rm -rf "$dest"' EXIT

cmake --install "$build" --prefix "$dest/usr" >/dev/null
for f in bin/bnimbrel bin/bnimbrel-check bin/ddhost include/dd.h include/dd.hpp lib/libdd.a lib/libdd.so.1 \
	lib/pkgconfig/libdd.pc share/man/man1/bnimbrel.1 share/man/man1/bnimbrel-check.1 \
	share/man/man1/ddhost.1 share/man/man3/libdd.3 share/nimbrel/nimbrel.cfg \
	share/nimbrel/ads/bbs.txt share/doc/nimbrel/examples/hello.c; do
	ls "$dest/usr/"$f* >/dev/null 2>&1 || { echo "not installed: $f"; exit 1; }
done
# Every function has a page that shows the library's, and dd.hpp its own.
for f in dd_prompt dd_initdoor writedm freecdatas dd_lastexchange; do
	grep -qx '.so man3/libdd.3' "$dest/usr/share/man/man3/$f.3" || { echo "no page: $f"; exit 1; }
done
[ -f "$dest/usr/share/man/man3/dd.hpp.3" ] || { echo "no page: dd.hpp"; exit 1; }
if command -v man >/dev/null; then
	MANPATH="$dest/usr/share/man" man -w dd_prompt >/dev/null
	MANPATH="$dest/usr/share/man" man -w dd.hpp >/dev/null
fi
# The sample configuration names its templates under the prefix, where
# the checker finds them.
grep -qx "$dest/usr/share/nimbrel/ads/bbs.txt" "$dest/usr/share/nimbrel/nimbrel.cfg"
"$dest/usr/bin/bnimbrel-check" "$dest/usr/share/nimbrel/nimbrel.cfg" >/dev/null
# Every file is installed once: the manifest is an exact uninstall list.
[ -z "$(sort "$build/install_manifest.txt" | uniq -d)" ] || { echo "installed twice"; exit 1; }
# The shared library carries its version in its soname.
objdump -p "$dest/usr/lib/libdd.so" | grep -q 'SONAME *libdd.so.1'

export PKG_CONFIG_PATH="$dest/usr/lib/pkgconfig"
grep -q "^prefix=$dest/usr\$" "$dest/usr/lib/pkgconfig/libdd.pc"
cc -std=c99 -pedantic -Wall -Wextra -Werror "$src/examples/hello.c" \
	$(pkg-config --cflags --libs libdd) -Wl,-rpath,"$dest/usr/lib" -o "$dest/hello"
# Statically too, for doors that ship alone.
cc -std=c11 -pedantic -Wall -Werror "$src/examples/hello.c" $(pkg-config --cflags libdd) \
	"$dest/usr/lib/libdd.a" -o "$dest/hello-static"

node="ex$$"
for door in hello hello-static; do
	out=$("$dest/usr/bin/ddhost" -u "$dest/user.txt" -s 103="Jane Doe" "$node" -- "$dest/$door" "$node" 2>/dev/null)
	expect='host: changestatus str="Hello door"
host: value 103 get -> "Jane Doe"
host: sendstring str="Hello, Jane Doe!\r\n"
host: close'
	[ "$out" = "$expect" ] || { printf 'unexpected transcript:\n%s\n' "$out"; exit 1; }
	[ "$(cat "$dest/user.txt")" = "$(printf 'Hello, Jane Doe!\r')" ] || { echo "user text"; exit 1; }
done
# The C++ door, on dd.hpp alone, C++17.
c++ -std=c++17 -Wall -Wextra -Werror "$src/examples/trivia.cc" \
	$(pkg-config --cflags --libs libdd) -Wl,-rpath,"$dest/usr/lib" -o "$dest/trivia"
out=$("$dest/usr/bin/ddhost" -s 103="Jane Doe" -a 3.str=324 -a 4.data1=13 "$node" -- "$dest/trivia" "$node" 2>/dev/null)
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

# As a packager installs: a staging DESTDIR, the prefix of the target
# system in the pkg-config file, and the manifest that uninstalls it.
stage="$dest/stage"
DESTDIR="$stage" cmake --install "$build" --prefix /opt/nimbrel >/dev/null
[ -x "$stage/opt/nimbrel/bin/bnimbrel" ] || { echo "DESTDIR install"; exit 1; }
grep -q '^prefix=/opt/nimbrel$' "$stage/opt/nimbrel/lib/pkgconfig/libdd.pc"
grep -qx /opt/nimbrel/share/nimbrel/ads/door.txt "$stage/opt/nimbrel/share/nimbrel/nimbrel.cfg"
grep -q "^/opt/nimbrel/bin/bnimbrel-check\$" "$build/install_manifest.txt"
sed "s|^|$stage|" "$build/install_manifest.txt" | xargs rm -f
[ -z "$(find "$stage" -type f)" ] || { echo "the manifest missed files"; exit 1; }

echo "example doors: installed, built through pkg-config and run"
