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
#   KVARN_COM1=stdio                     the caller's line (socket-node.sh sets fd:N;
#                                        set empty, a DOOR32.SYS's own roads decide)
#   DOOR_STDERR=kvarn-stderr.log         the door's stderr, in the door directory
# and every setting of the door itself (KVARN_TELNET, KVARN_CONSOLE, ...).
# Descriptor 8 is the script's own: the caller must be on another.

cd "${DOOR_DIR:-$(dirname "$0")}" || exit 1
KVARN_COM1=${KVARN_COM1-stdio} # set and empty: a DOOR32.SYS says where the caller is
export KVARN_COM1
[ $# -gt 0 ] || set -- KVARN.CFG
log=${DOOR_STDERR:-kvarn-stderr.log}

# The door runs as a child, so this script outlives it: a shell that gets
# SIGHUP while a program runs in the foreground dies at once, a trapped one
# only breaks off a `wait`. The visit runs in a session of its own (setsid):
# the door, the module programs it hands the caller to and whatever those
# start are one process group, $pid's, for the whole visit (the door execs a
# module in the same process and the module execs the door). A board that
# hangs up sends SIGHUP (or SIGTERM) to this script or to its process group:
# the whole visit gets it, the door ends as on a lost carrier (drop file
# written back), and the directory is cleaned once nothing of the visit is
# left (a module's child still holding the visit's lock would make kvclean clean
# nothing).
pid='' sig='' group=''
command -v setsid >/dev/null 2>&1 && group=yes
forward() {
  sig=$1
  [ -z "$pid" ] || kill "-$1" "${group:+-}$pid" 2>/dev/null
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
if [ -n "$group" ]; then
  # Started with &, the door is no group leader, so setsid makes the new
  # session in the door's own process ($! is the door); -w keeps the wait
  # right should it ever have to fork.
  setsid -w "${KVARN_DOOR:-kvarn}" "$@" <&8 8<&- 2>>"$log" &
else
  "${KVARN_DOOR:-kvarn}" "$@" <&8 8<&- 2>>"$log" &
fi
pid=$!
exec 8<&-
[ -z "$sig" ] || kill "-$sig" "${group:+-}$pid" 2>/dev/null # it came before the door started
while :; do
  wait "$pid"
  rc=$?
  # A signal ends the wait early (above 128) while the door still runs.
  if [ "$rc" -le 128 ] || ! kill -0 "$pid" 2>/dev/null; then break; fi
done
if [ -n "$sig" ]; then
  # What is left of the visit goes before the clean-up: ten seconds for it
  # to end on the signal, then it is killed.
  n=0
  while [ -n "$group" ] && kill -0 "-$pid" 2>/dev/null && [ "$n" -lt 150 ]; do
    n=$((n + 1))
    [ "$n" -ne 100 ] || kill -KILL "-$pid" 2>/dev/null
    sleep 0.1
  done
  # The board ended the visit: exit code 0, as for a lost carrier, also
  # when the signal ended a module program rather than the door.
  [ "$rc" -le 128 ] || rc=0
fi

# Safe on every node: while another node's visit holds NODEIN.NOW, kvclean
# cleans nothing.
"${KVCLEAN:-kvclean}" >/dev/null 2>>"$log"
exit "$rc"
