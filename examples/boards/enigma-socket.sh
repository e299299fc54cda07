#!/bin/sh
# ENiGMA½, a door entry with io: socket: the board listens on a port of its
# own ({srvPort} in the entry's args) and relays what arrives there into its
# telnet session with the caller. socat connects and runs board-node.sh with
# the connection on its stdio; the line carries the caller's bytes only
# (KVARN_TELNET=no). Copy this script and board-node.sh into the door
# directory.
#
#   enigma-socket.sh PORT [CONFIG [/N]]   PORT: {srvPort}
here=$(cd "$(dirname "$0")" && pwd) || exit 1
case $1 in
  '' | *[!0-9]*)
    echo "usage: enigma-socket.sh PORT [CONFIG [/N]]" >&2
    exit 2
    ;;
esac
port=$1
shift
PATH=${PATH:-/usr/local/bin:/usr/bin:/bin}
KVARN_COM1=stdio KVARN_TELNET=no
export PATH KVARN_COM1 KVARN_TELNET
exec socat TCP:127.0.0.1:"$port" EXEC:"$here/board-node.sh $*"
