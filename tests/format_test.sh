#!/usr/bin/env bash
# format_test.sh SOURCE: every C and C++ file of the tree is as
# clang-format lays it out with the tree's .clang-format. Only version 14
# (Debian's) is the reference: another version lays some lines out
# otherwise, so without it the check is skipped and says why.
set -u
cd "$1" || exit 1
fmt=${CLANG_FORMAT:-clang-format}
if ! command -v "$fmt" >/dev/null 2>&1; then
	echo "skipped: $fmt is not installed (Debian's clang-format)"
	exit 77
fi
version=$("$fmt" --version | sed -n 's/.*version \([0-9]*\)\..*/\1/p')
if [ "$version" != 14 ]; then
	echo "skipped: $fmt is version ${version:-unknown}; the layout is clang-format 14's"
	exit 77
fi
# The tracked files; outside a checkout (a package's build), the source
# folders, which hold no build output.
files=$(git ls-files '*.c' '*.cc' '*.h' '*.hpp' 2>/dev/null) || files=
[ -n "$files" ] || files=$(find bench checker ddhost door examples fuzz \
	libdd python tests -name '*.c' -o -name '*.cc' -o -name '*.h' -o \
	-name '*.hpp' 2>/dev/null | sort)
# shellcheck disable=SC2086
if ! "$fmt" --dry-run --Werror $files; then
	echo "not as clang-format lays it out: ./dev.sh format rewrites them"
	exit 1
fi
