#!/usr/bin/env bash
# Installs the Debian packages Kelvarn needs, by what they are for:
#
#   build  compiler, cmake, ninja, pkg-config, ncurses, libtelnet, libarchive,
#          SQLite: enough for make, make demo, make install (the default group)
#   deb    what make deb adds: dpkg-shlibdeps and file, for the dependencies
#   test   GoogleTest, libvterm, the real clients the end-to-end tests drive,
#          clang-format, python3 (the test runner), strace, bsdtar and lrzsz
#          (the retrieval service's volumes and transfers)
#   bench  Google Benchmark
#   fuzz   clang and the sanitizer runtime that matches its version
#
#   scripts/install-deps.sh [GROUP...]     e.g. scripts/install-deps.sh build test
#
# As root it installs what is missing; otherwise it prints the command and fails.
# No package names a compiler release: the runtime follows the installed clang.
set -euo pipefail

build=(g++ cmake ninja-build pkg-config make libncurses-dev libtelnet-dev libarchive-dev
       libsqlite3-dev)
deb=(dpkg-dev file)
test=(libgtest-dev libgmock-dev libvterm-dev clang-format python3 socat picocom tmux telnet
      strace libarchive-tools lrzsz)
bench=(libbenchmark-dev)
fuzz=(clang)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

updated=no
install_missing() {
  local missing=()
  for p in "$@"; do installed "$p" || missing+=("$p"); done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages. Run as root:" >&2
    echo "  apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  # Another install on this machine (a second checkout's make test) holds
  # apt's lock for a while: wait for it rather than fail.
  if [ $updated = no ]; then apt-get -o DPkg::Lock::Timeout=600 update -qq; updated=yes; fi
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${missing[@]}"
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
    bench) install_missing "${bench[@]}" ;;
    fuzz)
      install_missing "${fuzz[@]}"
      runtime=$(clang_runtime)
      install_missing "$runtime"
      ;;
    *)
      echo "usage: install-deps.sh [build|deb|test|bench|fuzz]..." >&2
      exit 2
      ;;
  esac
done
