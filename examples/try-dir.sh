#!/bin/sh
# Makes a door directory to try the door in: the demo's files (examples/demo)
# with the caller remote on COM1 (KVARN_COM1 says where that is) and logged
# on now. A visit left behind there is cleared; the logs are kept.
#
#   try-dir.sh [DIR]                 DIR defaults to /tmp/kv

dir=${1:-/tmp/kv}
demo="$(dirname "$0")/demo"
mkdir -p "$dir" && cp -p "$demo"/* "$dir"/ || exit 1
rm -f "$dir/NODEIN.NOW" "$dir/TIME" "$dir/KVVISIT"
# DOOR.SYS line 1 is the port, line 44 the logon time.
sed -i "1s/^COM0:/COM1:/;44s/^[0-9:]*/$(date +%H:%M)/" "$dir/DOOR.SYS"
