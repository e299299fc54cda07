#!/bin/sh
# WWIV, a door that connects to a local (UNIX) socket WWIV listens on and
# relays to the caller: socat connects and runs board-node.sh with the
# socket on its stdio. WWIV speaks telnet with the caller itself, so the
# line is the caller's bytes only. Copy this script and board-node.sh into
# the door directory.
#
#   wwiv-unix.sh SOCKET [CONFIG [/N]]   SOCKET: the path WWIV gives the door
here=$(cd "$(dirname "$0")" && pwd) || exit 1
[ $# -gt 0 ] || {
  echo "usage: wwiv-unix.sh SOCKET [CONFIG [/N]]" >&2
  exit 2
}
socket=$1
shift
KVARN_COM1=stdio KVARN_TELNET=no
export KVARN_COM1 KVARN_TELNET
exec socat UNIX-CONNECT:"$socket" EXEC:"$here/board-node.sh $*"
