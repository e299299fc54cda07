#!/bin/sh
# Tries the door over loopback: one caller on 127.0.0.1:PORT, served by
# board-node.sh in a fresh try-dir.sh directory. In another terminal:
#
#   socat-node.sh [PORT]                     PORT defaults to 2323
#   socat -,raw,echo=0 TCP:127.0.0.1:2323    the caller
#
# Settings: TRY_DIR=/tmp/kv (the door directory), those of board-node.sh,
# and NODE_LINE, how the door gets the caller:
#   pty      a pseudo-terminal on its stdio, as under most boards (default)
#   socket   the socket itself on its stdio
#   fd       the socket on descriptor 3, through socket-node.sh
# Keep it on 127.0.0.1: the door has no login of its own.

here=$(cd "$(dirname "$0")" && pwd)
port=${1:-2323}
DOOR_DIR=${TRY_DIR:-/tmp/kv}
export DOOR_DIR
"$here/try-dir.sh" "$DOOR_DIR" || exit 1
case ${NODE_LINE:-pty} in
  pty) door="EXEC:$here/board-node.sh,pty,raw,echo=0" ;;
  socket) door="EXEC:$here/board-node.sh,nofork" ;;
  fd) door="SYSTEM:exec $here/socket-node.sh 3 3<&0 </dev/null >/dev/null,nofork" ;;
  *)
    echo "socat-node.sh: NODE_LINE is pty, socket or fd" >&2
    exit 2
    ;;
esac
exec socat TCP-LISTEN:"$port",bind=127.0.0.1,reuseaddr "$door"
