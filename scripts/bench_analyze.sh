#!/usr/bin/env bash
# Times `tavrel analyze` on two generated 4K 10-bit PQ clips: decoding against the statistics
# pass (PQ, then the same pictures read as HLG), with one decoder thread and with frame threading,
# the statistics on one thread and on the default number of measuring threads; then the whole
# command against FFmpeg decoding the same clip, wall time.
# "clean" is FFmpeg's testsrc2 pattern, which decodes very fast; "grain" adds moving noise, as film
# grain does, and is closer to what real clips cost to decode. Builds the tool in Release first.
#
# Environment:
#   TAVREL_BENCH_FRAMES  pictures per clip (default 24)
#   TAVREL_BENCH_ROUNDS  rounds of the whole-command comparison (default 5)
#   TAVREL_JOBS          build jobs and encoder threads (default: all cores)
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
frames=${TAVREL_BENCH_FRAMES:-24}
rounds=${TAVREL_BENCH_ROUNDS:-5}
jobs=${TAVREL_JOBS:-$(nproc)}
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-release -j "$jobs" --target tavrel
tavrel=build-release/tools/tavrel
pq=log-level=error:pools=$jobs:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc
# The median of the numbers on standard input, separated by spaces.
median() { tr ' ' '\n' | grep . | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
declare -A filters=([clean]="format=yuv420p10le" [grain]="noise=alls=12:allf=t,format=yuv420p10le")
for name in clean grain; do
    clip=build-release/bench-4k-$name.mkv
    if [ ! -f "$clip" ]; then
        echo "encoding $frames pictures of 3840x2160 ($name)"
        ffmpeg -v error -y -f lavfi -i "testsrc2=size=3840x2160:rate=24" -frames:v "$frames" \
            -vf "${filters[$name]}" -c:v libx265 -preset faster -b:v 25M -x265-params "$pq" "$clip"
    fi
    for threads in 1 0; do
        for args in "--measure-threads 1" "--measure-threads 1 --sample-step 2" \
            "--measure-threads 1 --transfer hlg" "" "--transfer hlg"; do
            # shellcheck disable=SC2086
            line=$("$tavrel" analyze "$clip" --threads "$threads" --summary $args -o /dev/null 2>&1 |
                grep 'per picture')
            echo "$name, decoder threads $threads${args:+, $args}: ${line#analyze: per picture: }"
        done
    done
    # Whole commands with frame threading, interleaved over the rounds: FFmpeg decoding the clip
    # and nothing else, against analyze (PQ, then HLG) with its default measuring threads. The
    # median of the rounds, per picture, start-up included.
    declare -A wall=()
    for round in $(seq "$rounds"); do
        for what in decode pq hlg; do
            start=$(date +%s%N)
            case $what in
                decode) ffmpeg -v error -i "$clip" -map 0:v -f null - ;;
                pq) "$tavrel" analyze "$clip" -o /dev/null ;;
                hlg) "$tavrel" analyze "$clip" --transfer hlg -o /dev/null ;;
            esac
            wall[$what]+="$(( ($(date +%s%N) - start) / 1000 )) "
        done
    done
    d=$(echo "${wall[decode]}" | median)
    for what in pq hlg; do
        a=$(echo "${wall[$what]}" | median)
        awk -v n="$name" -v w="$what" -v a="$a" -v d="$d" -v f="$frames" 'BEGIN {
            printf "%s, whole command with frame threading: FFmpeg decoding %.1f ms, analyze %s %.1f ms per picture (%+.1f%%)\n",
                n, d / f / 1000, w, a / f / 1000, 100 * (a - d) / d }'
    done
done
