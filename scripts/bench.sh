#!/usr/bin/env bash
# Builds the library and the benchmark in Release and runs the whole benchmark: the libm calls of
# every frame path (exact counts), then every benchmark five times, and the table of frame time
# over arithmetic floor (medians).
#
# Environment:
#   TAVREL_FMA=1   build with hardware fused multiply-add (-mfma; the results are identical)
#   BENCH_DIR      build directory (default build-bench, or build-bench-fma with TAVREL_FMA=1)
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
fma=OFF
dir=build-bench
if [ "${TAVREL_FMA:-0}" = 1 ]; then
  fma=ON
  dir=build-bench-fma
fi
dir=${BENCH_DIR:-$dir}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVREL_BUILD_BENCH=ON \
      -DTAVREL_BUILD_TESTS=OFF -DTAVREL_BUILD_TOOLS=OFF -DTAVREL_FMA=$fma >/dev/null
cmake --build "$dir" -j "$(nproc)" --target tavrel_bench tavrel_call_count
"$dir/bench/tavrel_call_count"
echo
cmake --build "$dir" --target bench
