#!/usr/bin/env bash
# Installs the Debian packages Kelvarn needs, by what they are for:
#
#   build   compiler, cmake, ninja, pkg-config, ncurses, libtelnet (and zlib, which
#           its archive needs for the static door), libarchive, SQLite: enough
#           for make, make demo, make install (the default group)
#   deb     what make deb adds: dpkg-dev (dpkg-shlibdeps) and file
#   test    GoogleTest, libvterm, python3 (the test runner), the real clients
#           the end-to-end tests drive (socat, picocom, tmux, telnet), bsdtar
#           and lrzsz (the retrieval service's volumes and transfers)
#   format  clang-format, for make format and make format-check
#   bench   Google Benchmark and strace
#   fuzz    clang and the sanitizer runtime that matches its version
#   fresh   mmdebstrap, for make check-fresh
#
#   scripts/install-deps.sh [GROUP...]     e.g. scripts/install-deps.sh build test
#
# As root it installs what is missing, without the packages' Recommends, and
# says how many packages that took and how big they were; otherwise it
# prints the commands that do it and fails. No package names a compiler
# release: the runtime follows the installed clang.
set -euo pipefail

build=(g++ cmake ninja-build pkg-config make libncurses-dev libtelnet-dev zlib1g-dev
       libarchive-dev libsqlite3-dev)
deb=(dpkg-dev file)
test=(libgtest-dev libgmock-dev libvterm-dev python3 socat picocom tmux telnet libarchive-tools
      lrzsz)
format=(clang-format)
bench=(libbenchmark-dev strace)
fuzz=(clang)
fresh=(mmdebstrap)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

updated=no
unprivileged=()  # not root: what is missing in all the groups asked for
install_missing() {
  local missing=()
  for p in "$@"; do installed "$p" || missing+=("$p"); done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    unprivileged+=("${missing[@]}")
    return 0
  fi
  export DEBIAN_FRONTEND=noninteractive
  # Another install on this machine (a second checkout's make test) holds
  # apt's lock for a while: wait for it rather than fail.
  if [ $updated = no ]; then apt-get -o DPkg::Lock::Timeout=600 update -qq; updated=yes; fi
  local log
  log=$(mktemp)
  if ! apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}" \
    >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    exit 1
  fi
  # What it cost: "N newly installed", the download and the disk space.
  sed -n 's/^\([0-9]* upgraded, [0-9]* newly installed\).*/\1/p; /^Need to get/p; /^After this operation/p' \
    "$log" | sed 's/^/install-deps: /'
  rm -f "$log"
}

# The compiler-rt package for the clang that is installed: libclang-rt-N-dev
# where the release splits it out, else the release's default, else the
# older releases' libclang-common-N-dev.
clang_runtime() {
  local major p
  major=$(clang --version | sed -n 's/.*clang version \([0-9][0-9]*\).*/\1/p' | head -n1)
  local candidates=("libclang-rt-$major-dev" libclang-rt-dev "libclang-common-$major-dev")
  for p in "${candidates[@]}"; do
    if installed "$p"; then
      echo "$p"
      return
    fi
  done
  if [ "$(id -u)" -eq 0 ] && [ $updated = no ]; then apt-get update -qq; updated=yes; fi
  for p in "${candidates[@]}"; do
    if apt-cache show "$p" >/dev/null 2>&1; then
      echo "$p"
      return
    fi
  done
  echo "install-deps: no sanitizer runtime found for clang $major" >&2
  exit 1
}

[ $# -eq 0 ] && set -- build
for group in "$@"; do
  case $group in
    build) install_missing "${build[@]}" ;;
    deb) install_missing "${deb[@]}" ;;
    test) install_missing "${test[@]}" ;;
    format) install_missing "${format[@]}" ;;
    bench) install_missing "${bench[@]}" ;;
    fresh) install_missing "${fresh[@]}" ;;
    fuzz)
      install_missing "${fuzz[@]}"
      # Without clang yet (not root), its runtime is named on the next run.
      if installed clang; then
        runtime=$(clang_runtime)
        install_missing "$runtime"
      fi
      ;;
    *)
      echo "usage: install-deps.sh [build|deb|test|format|bench|fuzz|fresh]..." >&2
      exit 2
      ;;
  esac
done
if [ ${#unprivileged[@]} -gt 0 ]; then
  echo "Missing packages. Run as root:" >&2
  echo "  apt-get update && apt-get install -y --no-install-recommends ${unprivileged[*]}" >&2
  exit 1
fi
