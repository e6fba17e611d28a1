#!/usr/bin/env bash
# Times `tavrel sync` against FFmpeg decoding the same two clips and nothing else
# (`ffmpeg -i CLIP -map 0:v -f null -`, source then edit), and measures its memory on long clips.
# Builds the tool in Release, makes the clips once (in BENCH_DIR/clips: the six edits of the sync
# tests, 320x180; a 1920x1080 source with a 1280x720 edit; 2,000- and 20,000-picture 64x64 clips
# with an edit each), then runs the commands in alternating rounds and prints per edit the median
# times, the median ratio within a round with its quartiles, the accuracy and the peak resident
# memory of sync.
#
# Environment:
#   BENCH_DIR   build directory (default build-bench-sync)
#   REPS        measured rounds per clip (default 7)
#   JOBS        build jobs (default: all cores)
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
dir=${BENCH_DIR:-build-bench-sync}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVREL_BUILD_TESTS=OFF \
      -DTAVREL_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j "${JOBS:-$(nproc)}" --target tavrel
python3 scripts/bench_sync.py "$dir/tools/tavrel" "$dir/clips" "${REPS:-7}"
