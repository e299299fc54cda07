#!/usr/bin/env bash
# Starts a local visit of Kelvarn in this terminal, from a fresh copy of the
# demo door directory. Usage: scripts/demo.sh <builddir>
#
# The caller is local (DOOR.SYS line 1 is COM0:), so the sysop's screen is
# the caller's screen and the keyboard answers the menu. L, R and D hand over
# to the real retrieval programs (MODULE1-3.EXE, links to kvtape) over the
# demo volumes the build made: DEMO online, ARCHIVE offline.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
door="$build/kvarn"

for f in "$door" "$build/kvtape" "$build/demo/DEMO.TGZ"; do
  if [ ! -e "$f" ]; then
    echo "demo: $f is not built (make demo builds it)" >&2
    exit 1
  fi
done
if [ ! -t 0 ] || [ ! -t 1 ]; then
  echo "demo: needs a terminal on stdin and stdout" >&2
  exit 1
fi

run="$build/demo-run"
rm -rf "$run"
mkdir -p "$run"
cp -p "$here"/examples/demo/DOOR.SYS "$here"/examples/demo/KVARN.CFG "$run"/
for m in MODULE1.EXE MODULE2.EXE MODULE3.EXE; do ln -s "$build/kvtape" "$run/$m"; done
# The catalogue: DEMO stays where the build made it; ARCHIVE is indexed
# from a copy that then goes away, so its files are listed as offline.
cp -p "$build/demo/ARCHIVE.ZIP" "$run/ARCHIVE.ZIP"
(cd "$run" && "$build/kvtape" index --label DEMO "$build/demo/DEMO.TGZ" \
   --label ARCHIVE "$run/ARCHIVE.ZIP" >/dev/null)
rm "$run/ARCHIVE.ZIP"

# The board writes the caller's logon time into DOOR.SYS (line 44); make it
# now, so the minutes used start at 0.
now=$(date +%H:%M)
awk -v t="$now" 'BEGIN { ORS = "" } NR == 44 { print t "\r\n"; next } { print $0 "\n" }' \
  "$run/DOOR.SYS" > "$run/DOOR.SYS.new"
mv "$run/DOOR.SYS.new" "$run/DOOR.SYS"

# The sysop console defaults to this terminal; settings from the caller's
# environment that would move it elsewhere are dropped for the demo.
unset KVARN_CONSOLE KVARN_COM1 KVARN_COM2 KVARN_COM3 KVARN_COM4
export KVARN_DOOR="$door"   # how the modules start the door again
export KVARN_SHELL="${KVARN_SHELL:-${SHELL:-/bin/sh}}"  # F5 in the demo: your own shell

cd "$run"
set +e
"$door" KVARN.CFG
rc=$?
set -e
echo
echo "demo: the door ended with exit code $rc; its files are in $run"
