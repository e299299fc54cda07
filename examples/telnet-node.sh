#!/bin/sh
# Tries the door with a plain telnet client: socat-node.sh with the socket
# on the door's stdio and the door speaking telnet (KVARN_TELNET=yes), the
# same settings. In another terminal:
#
#   telnet-node.sh [PORT]            PORT defaults to 2323
#   telnet 127.0.0.1 2323            the caller

KVARN_TELNET=yes
NODE_LINE=${NODE_LINE:-socket}
export KVARN_TELNET NODE_LINE
exec "$(dirname "$0")/socat-node.sh" "$@"
