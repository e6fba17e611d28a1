#!/usr/bin/env bash
# Times `tavrel render` on a generated 4K 10-bit PQ clip with moving grain (closer to what real
# clips cost to decode than a clean pattern) against FFmpeg decoding the same clip: raw panel
# codes to standard output, and a still every 24 pictures, in interleaved rounds with the default
# threads of both; the medians of wall time and the largest resident memory. Builds the tool in
# Release first.
#
# Environment:
#   TAVREL_BENCH_CLIP    a clip to use instead of the generated one
#   TAVREL_BENCH_FRAMES  pictures of the generated clip (default 144)
#   TAVREL_BENCH_ROUNDS  rounds (default 5)
#   TAVREL_JOBS          build jobs and encoder threads (default: all cores)
set -euo pipefail
cd "$(dirname "$0")/.."
frames=${TAVREL_BENCH_FRAMES:-144}
rounds=${TAVREL_BENCH_ROUNDS:-5}
jobs=${TAVREL_JOBS:-$(nproc)}
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-release -j "$jobs" --target tavrel >/dev/null
tavrel=build-release/tools/tavrel
clip=${TAVREL_BENCH_CLIP:-build-release/bench-render-4k.mkv}
if [ ! -f "$clip" ]; then
    echo "encoding $frames pictures of 3840x2160"
    ffmpeg -v error -y -f lavfi -i "testsrc2=size=3840x2160:rate=24" -frames:v "$frames" \
        -vf "noise=alls=12:allf=t,format=yuv420p10le" -c:v libx265 -preset fast -b:v 40M \
        -x265-params "log-level=error:pools=$jobs:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc" \
        "$clip"
fi
stills=$(mktemp -d)
trap 'rm -rf "$stills"' EXIT
# The median of the numbers on standard input, separated by spaces.
median() { tr ' ' '\n' | grep . | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
declare -A wall=() rss=()
for round in $(seq "$rounds"); do
    for what in decode rgb48 stills; do
        rm -rf "$stills/every24"
        case $what in
            decode) cmd=(ffmpeg -v error -i "$clip" -map 0:v -f null -) ;;
            rgb48) cmd=("$tavrel" render "$clip" --peak 600 --format rgb48 -o -) ;;
            stills) cmd=("$tavrel" render "$clip" --peak 600 --every 24 -o "$stills/every24") ;;
        esac
        start=$(date +%s%N)
        /usr/bin/time -f "%M" -o "$stills/rss" "${cmd[@]}" >/dev/null
        wall[$what]+="$(( ($(date +%s%N) - start) / 1000000 )) "
        rss[$what]+="$(cat "$stills/rss") "
    done
done
d=$(echo "${wall[decode]}" | median)
for what in decode rgb48 stills; do
    w=$(echo "${wall[$what]}" | median)
    m=$(echo "${rss[$what]}" | tr ' ' '\n' | grep . | sort -n | tail -1)
    awk -v n="$what" -v w="$w" -v d="$d" -v m="$m" -v r="${wall[$what]}" 'BEGIN {
        printf "%-7s median %6d ms (%.2f x decoding), largest RSS %4d MB; rounds (ms): %s\n",
            n, w, w / d, m / 1024, r }'
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
