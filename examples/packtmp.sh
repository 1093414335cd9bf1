#!/bin/sh
# packtmp.sh UPLOAD: the host's step before the door. Empties .packtmp/ in
# the current directory and extracts the archive's description into it as
# .packtmp/file_id.diz: the very entry that the door extends, which
# "bnimbrel-check --description" names with the door's own lookup
# (file_id.diz, or failing that the first top-level entry of that name in
# another letter case). It extracts into a directory of its own and moves
# the file into place only when unzip has extracted it whole. An archive
# without a description, one whose description cannot be told (two entries
# of one name, more entries than the door reads) or cannot be extracted
# (encrypted, a link, an unknown method, a full disk) leaves .packtmp/
# empty; the door then keeps whatever the archive holds. So does a
# description of more than 1 MiB, which no description reaches (they are
# a few lines): unzip stops writing there, and the hook says so on
# standard error, so that a small upload cannot fill the disk.
# BNIMBREL_CHECK names the checker when it is not on PATH.
set -u
upload=$1
check=${BNIMBREL_CHECK:-bnimbrel-check}
rm -rf .packtmp
mkdir .packtmp || exit 1
if ! command -v "$check" >/dev/null; then
	echo "packtmp.sh: $check: not found" >&2
	exit 1
fi
# Why an archive has no description to extract, the door's log tells.
name=$("$check" --description -- "$upload" 2>/dev/null) || exit 0
tmp=$(mktemp -d .packtmp/.extract.XXXXXX) || exit 1
# The name is file_id.diz in some letter case: no wildcard, no "/", so it
# matches that top-level entry alone. -P '' answers a password prompt
# with nothing.
# ulimit -f counts blocks of 512 bytes: 2048 are 1 MiB, past which unzip
# gets SIGXFSZ (the subshell, not the script, says so, to /dev/null).
cap=2048
# A lower limit the host set stays.
if (lim=$(ulimit -f); { [ "$lim" != unlimited ] && [ "$lim" -le $cap ]; } ||
	ulimit -f $cap
	unzip -qq -o -P '' -d "$tmp" -- "$upload" "$name"
	exit $?) 2>/dev/null &&
	[ -f "$tmp/$name" ] && [ ! -L "$tmp/$name" ]; then
	mv "$tmp/$name" .packtmp/file_id.diz
elif [ -f "$tmp/$name" ] && [ "$(wc -c <"$tmp/$name")" -ge $((cap * 512)) ]; then
	echo "packtmp.sh: $upload: its description $name is larger than 1 MiB, which no description is: not extracted" >&2
fi
rm -rf "$tmp"
exit 0
