#!/bin/sh
# WWIV, a door run on a pseudo-terminal: WWIV relays the door's stdio to the
# caller. It writes all six drop files at each door entry; on DOOR32.SYS it
# gives comm type 0 and leaves the caller's socket open on line 2, which the
# door must never touch: KVARN_COM1=stdio. Copy this script and
# board-node.sh into the door directory.
#
#   wwiv-pty.sh [CONFIG [/N]]        CONFIG line 1: the node's door.sys
KVARN_COM1=stdio
export KVARN_COM1
exec "$(dirname "$0")/board-node.sh" "$@"
