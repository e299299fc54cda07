#!/usr/bin/env bash
# What a board machine gets: a configure that finds no GoogleTest, Google
# Benchmark or libvterm still builds kvarn, kvclean and kvtape, builds no test, and
# installs and packs them (stripped, with the man pages and the guides); the
# package depends on runtime libraries only (and lrzsz, whose senders kvtape
# runs). Run by `make check-install`.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${CHECK_INSTALL_BUILD:-build-minimal}
jobs=${JOBS:-$(nproc)}
fail() { echo "check-install: $*" >&2; exit 1; }

rm -rf "$build"
log=$(mktemp)
stage=$(mktemp -d)
trap 'rm -rf "$stage" "$log"' EXIT
# As if the developer packages were not installed at all (libvterm is looked
# for by the tests only).
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >"$log" 2>&1 ||
  { cat "$log" >&2; fail "configure failed"; }
grep -q '^KV_TESTS:BOOL=OFF' "$build/CMakeCache.txt" || fail "tests were not left out"
cmake --build "$build" -j "$jobs" >/dev/null || fail "build failed"
for p in kvarn kvclean kvtape; do [ -x "$build/$p" ] || fail "$p not built"; done
[ ! -e "$build/tests" ] || fail "a test was built"
# The fakes belong to the test build.
if nm -C "$build/kvarn" | grep -q 'pc::Fake'; then fail "kvarn carries the test fakes"; fi

DESTDIR="$stage" cmake --install "$build" --prefix /usr --strip >/dev/null
for f in usr/bin/kvarn usr/bin/kvclean usr/bin/kvtape usr/share/man/man1/kvarn.1 \
  usr/share/man/man1/kvclean.1 usr/share/man/man1/kvtape.1 \
  usr/share/doc/kelvarn/README.md usr/share/doc/kelvarn/sysop-guide.md; do
  [ -f "$stage/$f" ] || fail "$f not installed"
done
for p in kvarn kvclean kvtape; do
  ! readelf -S "$stage/usr/bin/$p" | grep -q '\.symtab' || fail "$p is not stripped"
done
# The installed cleaner runs: in an empty directory it has nothing to do.
mkdir "$stage/door"
(cd "$stage/door" && "$stage/usr/bin/kvclean") || fail "the installed kvclean does not run"
"$stage/usr/bin/kvtape" --help >/dev/null || fail "the installed kvtape does not run"

(cd "$build" && cpack -G DEB >/dev/null) || fail "cpack failed"
deb=$(ls "$build"/kelvarn_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "check-install: $(basename "$deb") depends on: $depends"
for d in ${depends//,/ }; do
  case $d in
    lib*) ;;
    lrzsz) ;;  # the downloads' ZMODEM, YMODEM and XMODEM senders, run by kvtape
    \(*|*\)|'>='|'<<'|'='|'|') ;;  # version bounds and alternatives
    *) fail "the package depends on $d, which is not a runtime library" ;;
  esac
done
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/kvarn ./usr/bin/kvclean ./usr/bin/kvtape ./usr/share/man/man1/kvarn.1 \
  ./usr/share/man/man1/kvclean.1 ./usr/share/man/man1/kvtape.1 \
  ./usr/share/doc/kelvarn/sysop-guide.md; do
  grep -q " $f\$" <<<"$contents" || fail "$f missing from the package"
done
echo "check-install: kvarn, kvclean and kvtape built without the test packages, installed and packed"
