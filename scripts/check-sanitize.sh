#!/usr/bin/env bash
# The whole test suite built with AddressSanitizer and UndefinedBehaviorSanitizer
# (KV_SANITIZE) in its own build directory, run through ctest. The door and
# the cleaner the end-to-end tests start are sanitized too; every process
# writes its reports into one directory, so a report from a child that its
# test did not notice fails the run as well.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${SANITIZE_BUILD:-build-sanitize}
jobs=${JOBS:-$(nproc)}

# gcc gives false maybe-uninitialized warnings in library code under ASan.
# The benchmarks are left out: nothing runs them here.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_SANITIZE=ON -DKV_TESTS=ON \
  -DCMAKE_CXX_FLAGS=-Wno-maybe-uninitialized -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >/dev/null
cmake --build "$build" -j "$jobs"

reports=$PWD/$build/sanitizer-reports
rm -rf "$reports"
mkdir -p "$reports"
# ncurses' newterm leaks its pre-screen when the terminal type is unknown
# (a bare newterm in C does the same); there is no call to free it.
cat >"$build/lsan.supp" <<'SUPP'
leak:new_prescr
SUPP
export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1:log_path=$reports/asan:${ASAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$PWD/$build/lsan.supp:print_suppressions=0:${LSAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan:${UBSAN_OPTIONS:-}"

status=0
scripts/run-tests.py "$build" --output-on-failure -j "$jobs" --timeout 300 || status=1

# A report is an error or a runtime-error line; LeakSanitizer's notes about
# threads that exited while it looked are not.
shopt -s nullglob
errors=0
for f in "$reports"/*; do
  if grep -qE 'ERROR: |runtime error: ' "$f"; then
    echo "---- sanitizer report $f" >&2
    cat "$f" >&2
    errors=$((errors + 1))
  fi
done
if [ $errors -gt 0 ]; then
  echo "$errors sanitizer report(s), see above" >&2
  status=1
fi
exit $status
