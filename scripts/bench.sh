#!/usr/bin/env bash
# Builds the library and the benchmark in Release and runs the whole benchmark: the libm calls per
# frame of every case (exact counts), then every case timed against its floor, interleaved, and
# the tables of frame time, floor ratios and memory.
#
# Environment:
#   BENCH_DIR    build directory (default build-bench)
#   BENCH_CPU    the core the benchmark is pinned to with taskset when it is there (default 2)
#   BENCH_REPS   repetitions of every case (default 11)
#   BENCH_JOBS   build jobs (default: every core)
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
dir=${BENCH_DIR:-build-bench}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVREL_BUILD_BENCH=ON \
      -DTAVREL_BUILD_TESTS=OFF -DTAVREL_BUILD_TOOLS=OFF >/dev/null
cmake --build "$dir" -j "${BENCH_JOBS:-$(nproc)}" --target tavrel_bench tavrel_call_count
counts="$dir/bench/call_counts.txt"
"$dir/bench/tavrel_call_count" "$counts"
echo
pin=()
if command -v taskset >/dev/null; then
  pin=(taskset -c "${BENCH_CPU:-2}")
fi
"${pin[@]}" "$dir/bench/tavrel_bench" --counts "$counts" --reps "${BENCH_REPS:-11}"
