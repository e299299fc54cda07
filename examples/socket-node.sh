#!/bin/sh
# A board's door script for a board that passes the caller's socket as a
# descriptor number on the command line: board-node.sh with the caller on
# that descriptor. It must be open here, not close-on-exec in the board.
#
#   socket-node.sh FD [CONFIG [/N]]  the same settings as board-node.sh

case $1 in
  8)
    echo "socket-node.sh: descriptor 8 is board-node.sh's own; pass the caller on another" >&2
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
