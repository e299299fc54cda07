#!/bin/sh
# A board's door script for one node: the caller on the door's stdio (a
# pseudo-terminal the board made, or the caller's socket), and the door
# directory cleaned after the visit, also when the board hangs up on it.
#
#   board-node.sh [CONFIG [/N]]      CONFIG defaults to KVARN.CFG
#
# Settings (environment), with their defaults:
#   DOOR_DIR=<this script's directory>   the door directory
#   KVARN_DOOR=kvarn  KVCLEAN=kvclean    the programs (found on PATH)
#   KVARN_COM1=stdio                     the caller's line (socket-node.sh sets fd:N)
#   DOOR_STDERR=kvarn-stderr.log         the door's stderr, in the door directory
# and every setting of the door itself (KVARN_TELNET, KVARN_CONSOLE, ...).
# Descriptor 8 is the script's own: the caller must be on another.

cd "${DOOR_DIR:-$(dirname "$0")}" || exit 1
KVARN_COM1=${KVARN_COM1:-stdio}
export KVARN_COM1
[ $# -gt 0 ] || set -- KVARN.CFG
log=${DOOR_STDERR:-kvarn-stderr.log}

# The door runs as a child, so this script outlives it: a shell that gets
# SIGHUP while a program runs in the foreground dies at once, a trapped one
# only breaks off a `wait`. A board that hangs up sends SIGHUP (or SIGTERM)
# to this script or to its whole process group: either way the door gets it
# (a second one does no harm) and ends as on a lost carrier, drop file
# written back; then the directory is cleaned. The door execs a module in
# the same process and the module execs the door, so $pid is the door's for
# the whole visit.
pid='' sig=''
forward() {
  sig=$1
  [ -z "$pid" ] || kill "-$1" "$pid" 2>/dev/null
}
trap 'forward HUP' HUP
trap 'forward TERM' TERM
# Every other signal that would end this script (Ctrl-C on the board's
# terminal, a stray kill) ends the visit the same way; the door, started in
# the background, ignores SIGINT and SIGQUIT of its own (as sh starts it),
# so it is told with SIGTERM. The stop signals are ignored here as in the
# door: a stopped script would never clean up.
trap 'forward TERM' INT QUIT USR1 USR2 ALRM XFSZ VTALRM PROF
trap '' TSTP TTIN TTOU
exec 8<&0 # the door's stdin: a child started with & would get /dev/null
"${KVARN_DOOR:-kvarn}" "$@" <&8 8<&- 2>>"$log" &
pid=$!
exec 8<&-
[ -z "$sig" ] || kill "-$sig" "$pid" 2>/dev/null # it came before the door started
while :; do
  wait "$pid"
  rc=$?
  # A signal ends the wait early (above 128) while the door still runs.
  if [ "$rc" -le 128 ] || ! kill -0 "$pid" 2>/dev/null; then break; fi
done

# Safe on every node: while another node's visit holds NODEIN.NOW, kvclean
# cleans nothing.
"${KVCLEAN:-kvclean}" >/dev/null 2>>"$log"
exit "$rc"
