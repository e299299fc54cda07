#!/bin/sh
# ENiGMA½, a door entry with io: stdio: the board relays its
# pseudo-terminal on the door's stdio. The entry's env: replaces the whole
# environment, PATH included: give it the settings the door needs, and a
# PATH that finds kvarn and kvclean (else the usual one below is taken).
# Copy this script and board-node.sh into the door directory.
#
#   enigma-stdio.sh [CONFIG [/N]]    CONFIG line 1: the node's DOOR32.SYS
PATH=${PATH:-/usr/local/bin:/usr/bin:/bin}
KVARN_COM1=stdio
export PATH KVARN_COM1
exec "$(dirname "$0")/board-node.sh" "$@"
