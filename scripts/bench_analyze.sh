#!/usr/bin/env bash
# Times `tavrel analyze` on a generated 4K 10-bit PQ clip: decoding against the statistics pass,
# with one decoder thread and with frame threading. Builds the tool in Release first.
#
# Environment:
#   TAVREL_BENCH_FRAMES  pictures in the clip (default 48)
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
frames=${TAVREL_BENCH_FRAMES:-48}
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-release -j "$(nproc)" --target tavrel
clip=build-release/bench-4k-pq.mkv
if [ ! -f "$clip" ]; then
    echo "encoding $frames pictures of 3840x2160 (libx265, ultrafast)"
    ffmpeg -v error -y -f lavfi -i "testsrc2=size=3840x2160:rate=24" -frames:v "$frames" \
        -vf format=yuv420p10le -c:v libx265 -preset ultrafast \
        -x265-params log-level=error:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc \
        "$clip"
fi
for threads in 1 0; do
    echo "decoder threads: $threads (0: the decoder's choice)"
    build-release/tools/tavrel analyze "$clip" --threads "$threads" --summary -o /dev/null
    build-release/tools/tavrel analyze "$clip" --threads "$threads" --summary --sample-step 2 \
        -o /dev/null 2>&1 | grep 'per picture' | sed 's/^/  --sample-step 2: /'
done
