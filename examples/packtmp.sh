#!/bin/sh
# packtmp.sh UPLOAD: the host's step before the door. Empties .packtmp/ in
# the current directory and extracts the archive's top-level description
# into it as .packtmp/file_id.diz, whatever its letter case in the archive
# (file_id.diz preferred where FILE_ID.DIZ stands beside it). An archive
# without one, or with one unzip cannot extract (encrypted, a link, an
# unknown method), leaves .packtmp/ empty; the door then keeps whatever
# the archive holds.
set -u
upload=$1
rm -rf .packtmp
mkdir .packtmp .packtmp/all || exit 1
# -C: names match in any letter case; the pattern has no "/", so only
# top-level entries match. -P '' answers a password prompt with nothing.
unzip -qq -C -o -P '' -- "$upload" file_id.diz -d .packtmp/all 2>/dev/null
for name in file_id.diz $(ls .packtmp/all); do
	if [ -f ".packtmp/all/$name" ] && [ ! -L ".packtmp/all/$name" ]; then
		mv ".packtmp/all/$name" .packtmp/file_id.diz
		break
	fi
done
rm -rf .packtmp/all
exit 0
