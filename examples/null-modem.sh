#!/bin/sh
# Tries the door on a serial line with a terminal program: a null-modem
# cable made of two pseudo-terminals (socat), the caller's end for picocom,
# the other opened by the door as it opens /dev/ttyS0. This terminal becomes
# the sysop's console (KVARN_CONSOLE=none runs without it). In two terminals:
#
#   null-modem.sh
#   picocom --nolock /tmp/kv/caller  the caller
#
# Settings: TRY_DIR=/tmp/kv (the door directory, from try-dir.sh), and
# KVARN_DOOR, KVCLEAN as for board-node.sh, which runs the door.

here=$(cd "$(dirname "$0")" && pwd)
dir=${TRY_DIR:-/tmp/kv}
"$here/try-dir.sh" "$dir" || exit 1
rm -f "$dir/caller" "$dir/line"
# socat makes the caller's end first, and the door's end once the caller has
# opened the other (wait-slave).
socat PTY,link="$dir/caller",raw,echo=0,wait-slave PTY,link="$dir/line",raw,echo=0 &
cable=$!
trap 'kill $cable 2>/dev/null' EXIT
wait_for() {
  until [ -e "$1" ]; do
    kill -0 $cable 2>/dev/null || exit 1
    sleep 0.2
  done
}
wait_for "$dir/caller"
echo "null-modem.sh: waiting for the caller: picocom --nolock $dir/caller"
wait_for "$dir/line"
DOOR_DIR=$dir KVARN_COM1=$dir/line "$here/board-node.sh"
