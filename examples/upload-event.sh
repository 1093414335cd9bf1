#!/bin/sh
# upload-event.sh NODE DROPFILE UPLOAD: Nimbrel as another BBS's upload
# event. The BBS runs it in the upload's working directory once the file
# is in, with the node, the path of the drop file it wrote for the caller
# and the uploaded file. It extracts the upload's description as the
# host's hook does (packtmp.sh, beside this script), runs the door through
# ddhost's bridge to the caller, and removes .packtmp/ again, however it
# ends.
#
# The door waits for no key: a caller who has hung up (a socket's end, or
# a terminal's hang-up, SIGHUP, which this script and the bridge outlast),
# or one with no time left, gets nothing more on screen, and the upload is
# processed all the same. The BBS's SIGTERM (or SIGINT) goes on to ddhost
# and the door, which end, leaving nothing of theirs behind.
#
# NIMBREL_CFG names the configuration (/etc/nimbrel/nimbrel.cfg);
# NIMBREL_LOG the bridge's log (/var/log/nimbrel/bridge.log), whose
# directory is made where it can be; where it cannot be written, the
# bridge logs to the system log. The script's own words go to the system
# log too (logger): its standard error may be the caller's terminal.
# Exits with the door's status (68: a normal end), ddhost's when the door
# could not run, 143 when a SIGTERM ended it, or 0 when the hook could not
# run.
set -u
if [ $# -ne 3 ]; then
	echo "usage: upload-event.sh NODE DROPFILE UPLOAD" >&2
	exit 64
fi
node=$1 drop=$2 upload=$3
here=$(dirname "$0")
cfg=${NIMBREL_CFG:-/etc/nimbrel/nimbrel.cfg}
log=${NIMBREL_LOG:-/var/log/nimbrel/bridge.log}
say() { logger -t upload-event.sh -p user.warning -- "$*" 2>/dev/null || :; }

pid=
trap 'rm -rf .packtmp' EXIT
trap '' HUP
trap '[ -z "$pid" ] || kill -TERM "$pid" 2>/dev/null' TERM
trap '[ -z "$pid" ] || kill -INT "$pid" 2>/dev/null' INT

why=$(sh "$here/packtmp.sh" "$upload" 2>&1 >/dev/null) || {
	say "packtmp.sh: $why"
	exit 0
}
[ -z "$why" ] || say "$why"
set --
if mkdir -p "$(dirname "$log")" 2>/dev/null &&
	{ [ -w "$log" ] || { [ ! -e "$log" ] && [ -w "$(dirname "$log")" ]; }; }; then
	set -- -o "$log"
else
	say "$log cannot be written: the bridge logs to the system log"
	set -- --syslog
fi
# In the background, so that a signal's trap runs while ddhost does; its
# standard input is the caller's, which a background job would not get.
if { true <&0; } 2>/dev/null; then exec 3<&0; else exec 3</dev/null; fi
ddhost --dropfile "$drop" "$@" -s 129="$upload" "$node" -- \
	bnimbrel "$node" "$cfg" <&3 3<&- &
pid=$!
exec 3<&-
# A trapped signal ends wait early, with ddhost still running.
while :; do
	wait "$pid"
	status=$?
	kill -0 "$pid" 2>/dev/null || break
done
exit $status
