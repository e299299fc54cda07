#!/bin/sh
# Synchronet, an external program of type "native" with "I/O redirection"
# and drop file type 12 (DOOR32.SYS): the caller on stdio, the drop file
# saying comm type 0 and handle -1. Its command line gives the node number
# (%#), which picks the node's configuration file KVARN<node>.CFG. Copy
# this script and board-node.sh into the door directory.
#
#   synchronet-stdio.sh NODE [/N]    (Synchronet: synchronet-stdio.sh %#)
case $1 in
  '' | *[!0-9]*)
    echo "usage: synchronet-stdio.sh NODE [/N]" >&2
    exit 2
    ;;
esac
node=$1
shift
KVARN_COM1=stdio
export KVARN_COM1
exec "$(dirname "$0")/board-node.sh" "KVARN$node.CFG" "$@"
