#!/bin/sh
# Tries the door with a telnet client: socat-node.sh with telnet-door.sh as
# the node script, the same settings. In another terminal:
#
#   telnet-node.sh [PORT]            PORT defaults to 2323
#   telnet 127.0.0.1 2323            the caller

here=$(cd "$(dirname "$0")" && pwd)
NODE_SCRIPT=$here/telnet-door.sh
export NODE_SCRIPT
exec "$here/socat-node.sh" "$@"
