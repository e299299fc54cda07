#!/bin/sh
# WWIV, a door given the caller's raw socket: DOOR32.SYS comm type 0 with
# the socket's descriptor on line 2 and the time left on line 9 in seconds.
# The socket carries the caller's telnet (KVARN_TELNET=yes: the door speaks
# it, and turns off what it turned on before WWIV reads the socket again).
# The descriptor is named here, not left to the door: WWIV's daemon may have
# a terminal on stdio, which the door would take for the caller. Copy this
# script and board-node.sh into the door directory.
#
#   wwiv-socket.sh [CONFIG [/N]]     CONFIG line 1: the node's door32.sys
here=$(cd "$(dirname "$0")" && pwd) || exit 1
cd "${DOOR_DIR:-$here}" || exit 1
[ $# -gt 0 ] || set -- KVARN.CFG
drop=$(sed -n '1{s/\r$//;s/^[[:space:]]*//;s/[[:space:]]*$//;p;q}' "$1")
handle=$(sed -n '2{s/\r$//;s/[[:space:]]//g;p;q}' "$drop")
case $handle in
  '' | *[!0-9]*)
    echo "wwiv-socket.sh: line 2 of $drop names no descriptor" >&2
    exit 1
    ;;
esac
# Line 9 into minutes, its line end kept.
awk 'NR == 9 { cr = sub(/\r$/, ""); $0 = int($0 / 60) (cr ? "\r" : "") } { print }' "$drop" \
  >"$drop.kv" && mv "$drop.kv" "$drop"
KVARN_COM1=fd:$handle KVARN_TELNET=yes
export KVARN_COM1 KVARN_TELNET
exec "$here/board-node.sh" "$@"
