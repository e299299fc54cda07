#!/bin/sh
# A board's door script for a board that passes the caller's socket as a
# descriptor number (on the command line, or in DOOR32.SYS, which the door
# does not read): board-node.sh with the caller on that descriptor. It must
# be open here, not close-on-exec in the board.
#
#   socket-node.sh FD [CONFIG [/N]]  the same settings as board-node.sh

case $1 in
  8 | 9)
    echo "socket-node.sh: descriptors 8 and 9 are board-node.sh's own; pass the caller on another" >&2
    exit 2
    ;;
  '' | *[!0-9]*)
    echo "usage: socket-node.sh FD [CONFIG [/N]]" >&2
    exit 2
    ;;
esac
KVARN_COM1=fd:$1
export KVARN_COM1
shift
exec "$(dirname "$0")/board-node.sh" "$@"
