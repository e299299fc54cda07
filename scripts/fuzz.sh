#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan, UBSan) and runs each for
# FUZZ_SECONDS (default 60). Prints per target the seconds run, the
# executions and the new findings (crash, leak, timeout, oom files).
#
#   scripts/fuzz.sh                 every target
#   scripts/fuzz.sh doorsys config  only these (names without fuzz_)
#
# Seeds come from fuzz/corpus/<target>; what the fuzzer learns goes to
# $FUZZ_BUILD/corpus/<target>, findings to $FUZZ_BUILD/artifacts/<target>.
# A finding is replayed with: $FUZZ_BUILD/fuzz/fuzz_<target> <file>
# Exit status 1 when any target found something new.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
seconds=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD:-build-fuzz}
jobs=${JOBS:-$(nproc)}

if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKV_TESTS=ON -DKV_FUZZ=ON >/dev/null
fi
cmake --build "$build" -j "$jobs" --target fuzzers

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$src"/fuzz/corpus/*/; do targets+=("$(basename "$f")"); done
fi

# The readers' doors live in temporary directories: keep them in memory.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

findings() { find "$1" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | sort; }

status=0
summary=()
for t in "${targets[@]}"; do
  bin=$build/fuzz/fuzz_$t
  [ -x "$bin" ] || { echo "no fuzzer fuzz_$t" >&2; exit 2; }
  corpus=$build/corpus/$t art=$build/artifacts/$t log=$build/logs/$t.log
  mkdir -p "$corpus" "$art" "$build/logs"
  before=$(findings "$art")
  start=$(date +%s)
  # One job at a time, going on after a finding so that the time is used
  # and every finding is kept. Nothing reads stdin.
  "$bin" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
    -artifact_prefix="$art/" "$corpus" "$src/fuzz/corpus/$t" </dev/null >"$log" 2>&1 || true
  ran=$(( $(date +%s) - start ))
  execs=$(grep -oE '^#[0-9]+' "$log" | tail -1 | tr -d '#' || true)
  new=$(comm -13 <(echo "$before") <(findings "$art") | sed '/^$/d')
  count=$(printf '%s' "$new" | grep -c . || true)
  line=$(printf '%-10s %5ss %12s execs  %s new findings' "$t" "$ran" "${execs:-0}" "$count")
  echo "$line"
  summary+=("$line")
  if [ "$count" -gt 0 ]; then
    status=1
    printf '    %s\n' $new
  fi
done
echo
echo "fuzzing, $seconds s a target (log in $build/logs):"
printf '  %s\n' "${summary[@]}"
exit $status
