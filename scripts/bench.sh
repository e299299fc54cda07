#!/usr/bin/env bash
# `make bench`: a release build of its own, then the door's whole-process
# figures (bench/door_figures.py) and the micro-benchmarks (kvbench), each
# printed as a table. Results are kept in $BUILD/bench-results.
#
# Settings: BENCH_BUILD (build-release), BENCH_RUNS (5), BENCH_IDLE seconds (60),
# BENCH_KEYS (1000), BENCH_SYSCALL_KEYS (200, typed under strace),
# BENCH_SCREENS (1,10: ANSI screens in MB), BENCH_LARGE_MB (100, one run; 0 for
# none), BENCH_CROWD (200 idle doors at once), BENCH_BURST (50 doors started at
# once), BENCH_TAPE_MEMBERS (1000000, the catalogue searched), BENCH_TAPE_MB
# (256, the member restored), BENCH_ZMODEM_MB (16, the file downloaded), JOBS (nproc).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${BENCH_BUILD:-build-release}
JOBS=${JOBS:-$(nproc)}
RUNS=${BENCH_RUNS:-5}
IDLE=${BENCH_IDLE:-60}
KEYS=${BENCH_KEYS:-1000}
SYSCALL_KEYS=${BENCH_SYSCALL_KEYS:-200}
SCREENS=${BENCH_SCREENS:-1,10}
LARGE_MB=${BENCH_LARGE_MB:-100}
CROWD=${BENCH_CROWD:-200}
BURST=${BENCH_BURST:-50}
OUT="$BUILD/bench-results"

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_TESTS=ON -DKV_BENCH=ON >/dev/null
targets=(kvarn kvtape kvechofloor kvtapebench)
# kvbench exists only where Google Benchmark is installed.
if ninja -C "$BUILD" -t targets all 2>/dev/null | grep -q '^kvbench:'; then targets+=(kvbench); fi
mkdir -p "$OUT"
# The build's own output goes to a log: the tables are what this prints.
echo "bench: building ${targets[*]} in $BUILD (log: $OUT/build.log)" >&2
if ! cmake --build "$BUILD" -j "$JOBS" --target "${targets[@]}" >"$OUT/build.log" 2>&1; then
  cat "$OUT/build.log" >&2
  exit 1
fi
warnings=$(grep -c 'warning:' "$OUT/build.log" || true)
[ "$warnings" -eq 0 ] || echo "bench: the build gave $warnings compiler warnings, see $OUT/build.log" >&2

echo
python3 bench/door_figures.py --kvarn "$BUILD/kvarn" --floor "$BUILD/bench/kvechofloor" \
  --runs "$RUNS" --idle "$IDLE" --keys "$KEYS" --syscall-keys "$SYSCALL_KEYS" \
  --screens "$SCREENS" --large "$LARGE_MB" --json "$OUT/door.json" | tee "$OUT/door.md"

echo
python3 bench/line_figures.py --kvarn "$BUILD/kvarn" --runs "$RUNS" --screens "$SCREENS" \
  --json "$OUT/lines.json" | tee "$OUT/lines.md"

echo
python3 bench/crowd_figures.py --kvarn "$BUILD/kvarn" --floor "$BUILD/bench/kvechofloor" \
  --burst "$BURST" --bursts "$RUNS" --crowd "$CROWD" --idle "$IDLE" --json "$OUT/crowd.json" |
  tee "$OUT/crowd.md"

echo
echo "The sysop attached with kvarn --attach, against a local console:"
echo
python3 bench/attach_figures.py --kvarn "$BUILD/kvarn" --idle "$IDLE" | tee "$OUT/attach.md"

if [ -x "$BUILD/bench/kvbench" ]; then
  echo
  echo "bench: kvbench, $RUNS repetitions" >&2
  "$BUILD/bench/kvbench" --benchmark_repetitions="$RUNS" --benchmark_report_aggregates_only=true \
    --benchmark_min_time=0.2 --benchmark_out="$OUT/micro.json" --benchmark_out_format=json \
    >/dev/null
  python3 bench/micro_table.py "$OUT/micro.json" | tee "$OUT/micro.md"
else
  echo "bench: Google Benchmark is not installed, no micro-benchmarks" >&2
fi

# ZMODEM through the download module against sz on the same line.
echo
echo "bench: ZMODEM downloads, ${BENCH_ZMODEM_MB:-16} MB" >&2
python3 bench/zmodem_figures.py --kvtape "$BUILD/kvtape" --runs "$RUNS" \
  --mb "${BENCH_ZMODEM_MB:-16}" --json "$OUT/zmodem.json" | tee "$OUT/zmodem.md"

# The retrieval service: its catalogue and restores are built in a work
# directory of the build, and removed after.
echo
echo "bench: kvtapebench, a catalogue of ${BENCH_TAPE_MEMBERS:-1000000} members" >&2
tapework="$OUT/tape-work"
"$BUILD/bench/kvtapebench" --members "${BENCH_TAPE_MEMBERS:-1000000}" --runs "$RUNS" \
  --restore-mb "${BENCH_TAPE_MB:-256}" --work "$tapework" | tee "$OUT/tape.md"
rm -rf "$tapework"
