#!/usr/bin/env bash
# What a new user gets on a fresh machine: a minimal Debian root (git, make
# and ca-certificates only, made with mmdebstrap from the mirror this
# machine's apt uses), the checkout cloned into /root/kelvarn there, and as
# root `make test` and `make deb` in it; then the package installed with
# apt-get on a second minimal root, `kvarn --version` and one scripted visit
# of the installed door. Run by `make check-fresh` (and CI), as root.
#
# A mirror that cannot be reached is an outage, not a fault of the project:
# the check says so and passes. Any other failure fails. CHECK_FRESH_APT
# (default /etc/apt) is where the apt sources are read from.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
say() { echo "check-fresh: $*"; }
fail() { echo "check-fresh: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || fail "needs root (it makes chroots with mmdebstrap)"
command -v mmdebstrap >/dev/null || fail "mmdebstrap is not installed (scripts/install-deps.sh fresh)"
git rev-parse --verify -q HEAD >/dev/null || fail "$repo is not a git checkout with a commit"

. /etc/os-release
suite=${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}

work=$(mktemp -d /var/tmp/kv-fresh.XXXXXX)
mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# The Debian lines of the machine's apt sources for this release (one-line
# or deb822 form), as a one-line sources.list for mmdebstrap; the host's
# name stays in its own files and this run.
apt=${CHECK_FRESH_APT:-/etc/apt}
sources=$work/sources.list
{
  for f in "$apt/sources.list" "$apt"/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n 's/#.*//; /^[[:space:]]*deb[[:space:]]/p' "$f"
  done
  for f in "$apt"/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk '
      function flush() {
        if (types ~ /(^| )deb( |$)/ && enabled != "no")
          for (i = 1; i <= ns; i++) print "deb " uris " " s[i] " " comps
        types = uris = comps = enabled = ""; ns = 0
      }
      /^[[:space:]]*#/ { next }
      /^[[:space:]]*$/ { flush(); next }
      { key = tolower($1); sub(/:$/, "", key); $1 = "" ; sub(/^ /, "") }
      key == "types" { types = $0 } key == "uris" { uris = $0 }
      key == "components" { comps = $0 } key == "enabled" { enabled = tolower($0) }
      key == "suites" { ns = split($0, s, " ") }
      END { flush() }' "$f"
  done
} | awk -v suite="$suite" '$3 == suite || index($3, suite "-") == 1' >"$sources"
[ -s "$sources" ] || fail "no Debian source for $suite in $apt/sources.list{,.d}"

# An outage of the mirror: say so and pass.
mirror_reachable() {
  local uri suite_
  read -r _ uri suite_ _ <"$sources"
  /usr/lib/apt/apt-helper download-file "$uri/dists/$suite_/InRelease" "$work/InRelease" \
    >/dev/null 2>&1
}
outage_or_fail() {
  if ! mirror_reachable; then
    say "the Debian mirror of this machine's apt sources cannot be reached: skipped"
    exit 0
  fi
  fail "$@"
}
mirror_reachable || outage_or_fail "the mirror cannot be reached"

# A minimal root, with /proc, /dev/pts (its own ptys) and /tmp for the
# tests, unmounted on every way out.
make_root() {
  local root=$1 log=$work/mmdebstrap-$(basename "$1").log
  mmdebstrap --variant=minbase --include=git,make,ca-certificates "$suite" "$root" "$sources" \
    >"$log" 2>&1 || { tail -20 "$log" >&2; outage_or_fail "mmdebstrap failed for $root"; }
  mount -t proc proc "$root/proc" && mounted+=("$root/proc")
  mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts" &&
    mounted+=("$root/dev/pts")
  [ -e "$root/dev/ptmx" ] || ln -s pts/ptmx "$root/dev/ptmx"
  mount -t tmpfs -o mode=1777 tmpfs "$root/tmp" && mounted+=("$root/tmp")
}
# A command in a root as a fresh login of root: no stdin, a clean environment.
in_root() {
  local root=$1
  shift
  chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 TERM=dumb /bin/sh -c "$*" </dev/null
}

start=$(date +%s)
build=$work/build-root
say "a minimal $suite root for the build"
make_root "$build"
git clone -q --no-local "$repo" "$build/root/kelvarn"
say "/root is mode $(stat -c %a "$build/root"); make test there as root"
# A failure shows what each failed test printed, and the run's end; the
# whole log is kept outside the checkout.
failed_log() {
  local log=$1 keep
  keep=/var/tmp/check-fresh-$(basename "$log")
  cp "$log" "$keep"
  grep -n -B2 -A30 -E 'Failure$|^\[  FAILED  \] [A-Za-z]' "$log" | head -200 >&2
  tail -40 "$log" >&2
  echo "check-fresh: the whole log is $keep" >&2
}
in_root "$build" 'cd /root/kelvarn && make test' >"$work/make-test.log" 2>&1 || {
  failed_log "$work/make-test.log"
  outage_or_fail "make test failed in /root/kelvarn on a fresh root"
}
grep -E '^install-deps:' "$work/make-test.log" || true
grep -E 'tests passed' "$work/make-test.log" || true
sed -n '/test(s) did not run:/,$p' "$work/make-test.log" | grep -v '^make' || true
in_root "$build" 'cd /root/kelvarn && make deb' >"$work/make-deb.log" 2>&1 || {
  failed_log "$work/make-deb.log"
  outage_or_fail "make deb failed on a fresh root"
}
grep -E '^install-deps:' "$work/make-deb.log" || true
deb=$(cd "$build/root/kelvarn/build-install" && ls kelvarn_*.deb)
say "made $deb"

board=$work/board-root
say "a second minimal root, for the package"
make_root "$board"
cp "$build/root/kelvarn/build-install/$deb" "$board/root/"
in_root "$board" "cd /root && apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends ./$deb" \
  >"$work/apt-install.log" 2>&1 || {
  tail -30 "$work/apt-install.log" >&2
  outage_or_fail "apt-get install ./$deb failed on a fresh root"
}
grep -E 'newly installed|^Need to get|^After this operation' "$work/apt-install.log" || true
version=$(in_root "$board" 'kvarn --version') || fail "the installed kvarn --version failed"
say "installed: $version"
in_root "$board" 'test -f /usr/share/doc/kelvarn/sysop-guide.md &&
  kvarn --help | grep -q /usr/share/doc/kelvarn/sysop-guide.md' ||
  fail "kvarn --help does not name the installed guide, or it is not there"

# One visit of the installed door on stdio from the demo's door directory:
# the caller answers the ANSI test, presses Enter at the title and G at the
# menu, each once the door has asked; then kvclean clears the directory.
visit='set -e
d=/tmp/visit; mkdir $d; cp -p /usr/share/doc/kelvarn/examples/demo/* $d/; cd $d
sed -i "1s/^COM0:/COM1:/;44s/^[0-9:]*/$(date +%H:%M)/" DOOR.SYS
: >screen
seen() { n=0; until grep -q "$1" screen; do n=$((n + 1)); [ $n -lt 300 ] || return 1; sleep 0.1; done; }
rc=0
{ seen "$(printf "\033")\[6n" && printf "\033[25;80R" && seen "to Continue" && printf "\r" &&
  seen "Command" && printf g && seen "Thanks for calling"; sleep 1; } |
  KVARN_COM1=stdio KVARN_CHARSET=cp437 kvarn KVARN.CFG >screen 2>stderr || rc=$?
echo "exit $rc"; cat stderr; cat KVDOOR.LOG
kvclean
ls'
out=$(in_root "$board" "$visit" 2>&1) || { echo "$out" >&2; fail "the installed door's visit failed"; }
echo "$out" | sed 's/^/  /'
grep -q '^exit 62$' <<<"$out" || fail "the visit did not end with a log-off (exit 62)"
say "passed in $(($(date +%s) - start)) s"
