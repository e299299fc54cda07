# What the demo's stand-in modules (MODULE1-3.EXE) share: they find the
# caller's line as the door did, say there what the real program would do,
# wait for Enter and start the door again as the real programs do (marker
# removed, TIME left in place, the door's own arguments).
#
# The caller's line, where the door talked: for a DOOR32.SYS the door found
# the line itself and hands it on in KVARN_COM1 (none: a local caller);
# otherwise the drop file named on line 1 of the configuration file ($1)
# says COMn: (or COMn) on line 1, and KVARN_COMn says where that is, as for
# the door. "stdio" and "fd:N" (in any case) are inherited from the door; a
# device path is opened here (in a subshell, so the module's process, which
# becomes the door again, does not take it as its controlling terminal);
# COM0: is a local caller, on this terminal. Lines end with CR LF, as a
# caller's terminal expects.

standin_line() {
  drop=$(sed -n '1{s/\r$//;s/^[[:space:]]*//;s/[[:space:]]*$//;p;q}' "$1" 2>/dev/null)
  case $(printf '%s' "$drop" | tr '[:lower:]' '[:upper:]') in
    *DOOR32.SYS) port=${KVARN_COM1:+1} ;;
    *) port=$(sed -n '1{s/^COM\([0-9]\).*/\1/p;q}' "$drop" 2>/dev/null) ;;
  esac
  if [ -z "$port" ] || [ "$port" = 0 ]; then
    echo stdio
    return
  fi
  eval "line=\${KVARN_COM$port:-/dev/ttyS$((port - 1))}"
  # The keywords in any case, blanks around the value ignored, as the door takes them.
  line=$(printf '%s' "$line" | sed 's/^[[:space:]]*//;s/[[:space:]]*$//')
  case $(printf '%s' "$line" | tr '[:upper:]' '[:lower:]') in
    stdio) echo stdio ;;
    fd:*) echo "fd:${line#???}" ;;
    *) echo "$line" ;;
  esac
}

# Reads keys until Enter (CR or LF) or the end of the line.
standin_wait_enter() {
  while :; do
    c=$(dd bs=1 count=1 2>/dev/null | od -An -c | tr -d ' ')
    case $c in '' | '\r' | '\n') return ;; esac
  done
}

standin_talk() {
  printf '\033[0m\033[2J\033[H%s\r\n\r\n' "$1"
  printf '%s\r\nNothing happens here.\r\n\r\n' "$2"
  printf 'Press Enter to go back to Kelvarn... '
  standin_wait_enter
  printf '\r\n'
}

# standin TITLE WHAT "$@": the whole stand-in.
standin() {
  title=$1 what=$2
  shift 2
  door=${KVARN_DOOR:-$(command -v kvarn || true)}
  line=$(standin_line "$1")
  case $line in
    stdio) standin_talk "$title" "$what" ;;
    fd:*) eval "standin_talk \"\$title\" \"\$what\" <&${line#fd:} >&${line#fd:}" ;;
    *) (standin_talk "$title" "$what") <"$line" >"$line" ;;
  esac
  rm -f NODEIN.NOW
  if [ -z "$door" ]; then
    echo "${0##*/}: cannot start the door again: kvarn is not on PATH and KVARN_DOOR is not set" >&2
    exit 1
  fi
  exec "$door" "$@"
}
