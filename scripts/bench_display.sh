#!/usr/bin/env bash
# Builds the display model library and its benchmark in Release and runs it on one core: the
# prepare time of a register block and megapixels per second of every kernel on a 4K picture.
#
# Environment:
#   BENCH_DIR    build directory (default build-bench)
#   BENCH_CPU    the core the benchmark is pinned to with taskset when it is there (default 2)
#   BENCH_REPS   rounds (default 11)
#   BENCH_JOBS   build jobs (default: every core)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BENCH_DIR:-build-bench}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVREL_BUILD_BENCH=ON \
      -DTAVREL_BUILD_TESTS=OFF -DTAVREL_BUILD_TOOLS=OFF >/dev/null
cmake --build "$dir" -j "${BENCH_JOBS:-$(nproc)}" --target bench_display
pin=()
if command -v taskset >/dev/null; then
  pin=(taskset -c "${BENCH_CPU:-2}")
fi
"${pin[@]}" "$dir/bench/bench_display" --reps "${BENCH_REPS:-11}"
