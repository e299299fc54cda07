#!/usr/bin/env bash
# Which folders of src/ include which, lowest layer first, and every include
# that runs upwards (against the order below). The upward ones allowed are the
# mutual calls named in docs/architecture.md; anything else makes this fail.
set -euo pipefail
cd "$(dirname "$0")/../src"
layers=(pc door serial dosutil display clreol lines boxit getsys putsys lintel kvarn kvclean)
allowed=("dosutil/dosutil.cpp -> lintel")
rank() { local i; for i in "${!layers[@]}"; do [ "${layers[$i]}" = "$1" ] && echo "$i" && return; done; echo 99; }
grep -rHo '#include "[a-z0-9]*/' --include='*.cpp' --include='*.h' . |
  sed -E 's#^\./([^:]+):\#include "([a-z0-9]+)/#\1 \2#' | sort -u > /tmp/kv-includes.$$
trap 'rm -f /tmp/kv-includes.$$' EXIT
echo "folders and what they include:"
awk '{split($1, p, "/"); if (p[1] != $2) print p[1], $2}' /tmp/kv-includes.$$ | sort -u |
  awk '{a[$1] = a[$1] " " $2} END {for (k in a) print "  " k " ->" a[k]}' | sort
bad=0
echo "upward includes:"
while read -r file to; do
  from=${file%%/*}
  [ "$from" = "$to" ] && continue
  if [ "$(rank "$to")" -gt "$(rank "$from")" ]; then
    ok=no
    for a in "${allowed[@]}"; do [ "$a" = "$file -> $to" ] && ok=yes; done
    echo "  $file -> $to$([ $ok = yes ] && echo ' (named)' || echo ' (NOT ALLOWED)')"
    [ $ok = yes ] || bad=1
  fi
done < /tmp/kv-includes.$$
exit $bad
