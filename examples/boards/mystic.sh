#!/bin/sh
# Mystic BBS (from its documentation; not yet tried on the board itself): a
# menu command that writes DOOR32.SYS, which names the caller's telnet
# socket on line 2 with comm type 2. The door finds the socket by itself
# (KVARN_COM1 empty) and filters and answers telnet on it without a
# negotiation of its own. The node number on the command line (%N) picks
# KVARN<node>.CFG. Copy this script and board-node.sh into the door
# directory.
#
#   mystic.sh NODE [/N]              (Mystic: mystic.sh %N)
case $1 in
  '' | *[!0-9]*)
    echo "usage: mystic.sh NODE [/N]" >&2
    exit 2
    ;;
esac
node=$1
shift
KVARN_COM1=''
export KVARN_COM1
exec "$(dirname "$0")/board-node.sh" "KVARN$node.CFG" "$@"
