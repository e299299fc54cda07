#!/bin/sh
# board-node.sh for a caller on a telnet client: first asks the client for
# character mode with the echo on the door's side, or it holds back the
# terminal's answer to the door's ANSI test until Enter (and the door says
# "Kelvarn requires ANSI.SYS compatibility!"). The client's replies reach the
# door as input and are ignored.

printf '\377\373\001\377\373\003' # IAC WILL ECHO, IAC WILL SUPPRESS-GO-AHEAD
exec "$(dirname "$0")/board-node.sh" "$@"
