#!/bin/sh
# Synchronet, an external program of type "native socket" with drop file
# type 12 (DOOR32.SYS): comm type 2 and, on line 2, a pass-through socket
# that carries the caller's bytes with telnet already taken out
# (KVARN_TELNET=no). The door finds the socket on line 2 by itself
# (KVARN_COM1 empty). Its command line gives the node number (%#). Copy
# this script and board-node.sh into the door directory.
#
#   synchronet-socket.sh NODE [/N]   (Synchronet: synchronet-socket.sh %#)
case $1 in
  '' | *[!0-9]*)
    echo "usage: synchronet-socket.sh NODE [/N]" >&2
    exit 2
    ;;
esac
node=$1
shift
KVARN_COM1='' KVARN_TELNET=no
export KVARN_COM1 KVARN_TELNET
exec "$(dirname "$0")/board-node.sh" "KVARN$node.CFG" "$@"
