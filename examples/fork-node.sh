#!/bin/sh
# A node of its own for each connection of a forking listener with no board
# behind it (socat ... fork, inetd): the drop file of the door directory is
# the template, and each connection gets a copy of it and of the
# configuration in nodes/PID/, logged on now, run through board-node.sh. So
# a second caller, turned away while a visit runs (one at a time per door
# directory), writes back only its own copy, never the first caller's. The
# copies of connections that are over go at the next connection.
#
#   fork-node.sh [CONFIG]            CONFIG defaults to KVARN.CFG
#
# The configuration's line 1 names the template (DOOR.SYS in the demo's
# door directory, a path relative to the door directory or a full one).
# Settings: DOOR_DIR (default: this script's directory) and those of
# board-node.sh, which must be beside this script.

here=$(cd "$(dirname "$0")" && pwd)
dir=${DOOR_DIR:-$here}
config=${1:-KVARN.CFG}
cd "$dir" || exit 1
template=$(sed -n '1{s/\r$//;p;q}' "$config")
# The node's process is this one, board-node.sh once exec'd: a node whose
# process is gone is over.
for old in nodes/*; do
  [ -d "$old" ] && ! kill -0 "${old#nodes/}" 2>/dev/null && rm -rf "$old"
done
node=nodes/$$
rm -rf "$node" && mkdir -p "$node" || exit 1
# Line 44 of a DOOR.SYS is the logon time: now, so the minutes start at 0.
sed "44s/^[0-9:]*/$(date +%H:%M)/" "$template" >"$node/DOOR.SYS" || exit 1
sed "1s|.*|$dir/$node/DOOR.SYS\r|" "$config" >"$node/KVARN.CFG" || exit 1
DOOR_DIR=$dir
export DOOR_DIR
exec "$here/board-node.sh" "$node/KVARN.CFG"
