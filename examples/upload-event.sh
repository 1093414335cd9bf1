#!/bin/sh
# upload-event.sh NODE DROPFILE UPLOAD: Nimbrel as another BBS's upload
# event. The BBS runs it in the upload's working directory once the file
# is in, with the node, the path of the drop file it wrote for the caller
# and the uploaded file. It extracts the upload's description as the
# host's hook does (packtmp.sh, beside this script), runs the door through
# ddhost's bridge to the caller, and removes .packtmp/ again.
#
# The door waits for no key: a caller who has hung up, or one with no time
# left, gets nothing more on screen, and the upload is processed all the
# same.
#
# NIMBREL_CFG names the configuration (/etc/nimbrel/nimbrel.cfg);
# NIMBREL_LOG the bridge's log (/var/log/nimbrel/bridge.log), whose
# directory is made where it can be; without it the bridge keeps no log.
# Exits with the door's status (68: a normal end), ddhost's when the door
# could not run, or 0 when the hook could not.
set -u
if [ $# -ne 3 ]; then
	echo "usage: upload-event.sh NODE DROPFILE UPLOAD" >&2
	exit 64
fi
node=$1 drop=$2 upload=$3
here=$(dirname "$0")
cfg=${NIMBREL_CFG:-/etc/nimbrel/nimbrel.cfg}
log=${NIMBREL_LOG:-/var/log/nimbrel/bridge.log}
sh "$here/packtmp.sh" "$upload" || exit 0
set --
if mkdir -p "$(dirname "$log")" 2>/dev/null &&
	{ [ -w "$log" ] || { [ ! -e "$log" ] && [ -w "$(dirname "$log")" ]; }; }; then
	set -- -o "$log"
else
	echo "upload-event.sh: $log cannot be written: no log" >&2
fi
ddhost --dropfile "$drop" "$@" -s 129="$upload" "$node" -- \
	bnimbrel "$node" "$cfg"
status=$?
rm -rf .packtmp
exit $status
