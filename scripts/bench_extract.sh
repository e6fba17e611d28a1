#!/usr/bin/env bash
# Times `tavrel extract` against ffmpeg copying the same clip's video stream without decoding
# (`ffmpeg -i CLIP -map 0:v -c copy -f null -`), on a 10,000-picture clip with a CUVA payload in
# every picture, as raw HEVC, Matroska, MP4 and MPEG-TS. Builds the tool in Release, makes the
# clips once (kept in the build directory, made again when the recipe below changes), then runs
# the commands in alternating rounds and prints per container the median time of each, the
# median ratio of the two within a round with its quartiles, and the same for the time per
# picture beyond start-up.
#
# Environment:
#   BENCH_DIR   build directory (default build-bench-extract); the clips go to BENCH_DIR/clips
#   REPS        measured rounds per clip (default 21; one unmeasured round warms the caches)
#   JOBS        build jobs (default: all cores)
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
dir=${BENCH_DIR:-build-bench-extract}
reps=${REPS:-21}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVREL_BUILD_TESTS=OFF \
      -DTAVREL_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j "${JOBS:-$(nproc)}" --target tavrel
tool=$dir/tools/tavrel
clips=$dir/clips
pictures=10000
forms=(hevc mkv mp4 ts)

# The clips: 64x64 test pattern, x265 ultrafast with B-frames (so decode and presentation order
# differ), PQ transfer, mastering display and light level SEI messages; a CUVA payload injected
# into every picture, and the result remuxed into each container. The payload is the two-set
# sample with its four maxrgb statistics drifting from picture to picture, as in real content,
# so no two neighbours carry the same bytes. Besides the long clip, a 10-picture one of each
# form: the difference of the two times is the cost of the pictures without the start-up. A clip is written under a temporary name and renamed, so an
# interrupted run never leaves a half-made clip in the cache.
x265="bframes=3:keyint=50:log-level=error:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc"
x265+=":master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1)"
x265+=":max-cll=1000,400:hdr10=1:repeat-headers=1"
make_clip() {  # NAME PICTURES
  local tmp=$clips/tmp
  rm -rf "$tmp"
  mkdir -p "$tmp"
  ffmpeg -v error -y -f lavfi -i testsrc=size=64x64:rate=25 -frames:v "$2" \
         -pix_fmt yuv420p10le -c:v libx265 -preset ultrafast \
         -x265-params "$x265" \
         "$tmp/plain.mkv"
  python3 - "$2" tools/tests/data/two-sets.payload.hex > "$tmp/frames.jsonl" <<'PY'
import json, sys
sample = bytes.fromhex(open(sys.argv[2]).read())
for i in range(int(sys.argv[1])):
    stats = (100 + i % 50, 1000 + (i * 7) % 900, 200 + i % 100, 2500 + (i * 13) % 1500)
    packed = (stats[0] << 36) | (stats[1] << 24) | (stats[2] << 12) | stats[3]
    payload = sample[:1] + packed.to_bytes(6, "big") + sample[7:]
    print(json.dumps({"content": "cuva-pq", "dynamic": {"hex": payload.hex()}}))
PY
  "$tool" inject "$tmp/plain.mkv" "$tmp/frames.jsonl" -o "$tmp/$1.mkv"
  ffmpeg -v error -y -i "$tmp/$1.mkv" -c copy -bsf:v hevc_mp4toannexb -f hevc "$tmp/$1.hevc"
  ffmpeg -v error -y -i "$tmp/$1.mkv" -c copy "$tmp/$1.mp4"
  ffmpeg -v error -y -i "$tmp/$1.mkv" -c copy "$tmp/$1.ts"
  for f in "${forms[@]}"; do
    mv "$tmp/$1.$f" "$clips/$1.$f"
  done
  rm -rf "$tmp"
}
recipe="$x265 $pictures $(sed -n '/^make_clip()/,/^}/p' scripts/bench_extract.sh | cksum)"
recipe+=" $(cksum < tools/tests/data/two-sets.payload.hex)"
if [ "$(cat "$clips/recipe" 2>/dev/null)" != "$recipe" ]; then
  rm -rf "$clips"
  mkdir -p "$clips"
  echo "$recipe" > "$clips/recipe"
fi
for name in long:$pictures short:10; do
  for f in "${forms[@]}"; do
    if [ ! -s "$clips/${name%:*}.$f" ]; then
      echo "making the ${name#*:}-picture clips in $clips"
      make_clip "${name%:*}" "${name#*:}"
      break
    fi
  done
done

# Every clip must give one frame with a payload per picture, or the times mean nothing.
for name in long:$pictures short:10; do
  for f in "${forms[@]}"; do
    n=$("$tool" extract "$clips/${name%:*}.$f" | grep -c '"dynamic"' || true)
    if [ "$n" != "${name#*:}" ]; then
      echo "${name%:*}.$f: extract gave $n frames with a payload, expected ${name#*:}" >&2
      exit 1
    fi
  done
done

python3 - "$tool" "$clips" "$reps" $pictures "${forms[@]}" <<'EOF'
import os, statistics, subprocess, sys, time

tool, clips, reps, pictures = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
forms = sys.argv[5:]
SHORT = 10


def timed(cmd):
    """Wall time and CPU time (user + system) of one run, output to /dev/null."""
    with open(os.devnull, "wb") as null:
        t0 = time.perf_counter()
        p = subprocess.Popen(cmd, stdout=null, stderr=subprocess.PIPE)
        err = p.stderr.read()
        _, status, usage = os.wait4(p.pid, 0)
        wall = time.perf_counter() - t0
        p.stderr.close()
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0 or err:
        sys.exit("%s: status %d: %s" % (" ".join(cmd), p.returncode, err.decode()[-500:]))
    return wall, usage.ru_utime + usage.ru_stime


def extract(path):
    return [tool, "extract", path]


def copy(path):
    return ["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-map", "0:v", "-c", "copy", "-f",
            "null", "-"]


def spread(r):
    if len(r) < 2:
        return "%.2f" % r[0]
    q = statistics.quantiles(r, n=4, method="inclusive")
    return "%.2f (%.2f-%.2f)" % (statistics.median(r), q[0], q[2])


model = "unknown processor"
try:
    for line in subprocess.run(["lscpu"], capture_output=True, text=True).stdout.splitlines():
        if line.startswith("Model name:"):
            model = line.split(":", 1)[1].strip()
except OSError:
    pass
print("\n%s, %d cores; %d interleaved rounds per clip, output to /dev/null" %
      (model, os.cpu_count(), reps))
print("ratio = extract / ffmpeg copy within one round: median (quartiles) over the rounds;")
print("per picture = (time on %d pictures - time on %d) / %d\n" %
      (pictures, SHORT, pictures - SHORT))
head = ("| Clip | Size | extract (ms) | ffmpeg copy (ms) | Ratio, wall | Ratio, CPU "
        "| extract per picture (µs) | ffmpeg per picture (µs) | Ratio per picture |")
print(head)
print("|" + "|".join("---" for _ in head.split("|")[1:-1]) + "|")
for form in forms:
    long_clip = os.path.join(clips, "long." + form)
    short_clip = os.path.join(clips, "short." + form)
    cmds = [extract(long_clip), copy(long_clip), extract(short_clip), copy(short_clip)]
    for c in cmds:
        timed(c)  # warms the page cache and the loader
    runs = [[] for _ in cmds]
    for k in range(reps):
        # The order rotates, so that no command always follows the same other one.
        order = list(range(len(cmds)))
        order = order[k % len(cmds):] + order[:k % len(cmds)]
        for j in order:
            runs[j].append(timed(cmds[j]))
    wall = [[w for w, _ in r] for r in runs]
    cpu = [[c for _, c in r] for r in runs]
    per = lambda lng, sht: [(a - b) / (pictures - SHORT) for a, b in zip(lng, sht)]
    pa, pb = per(wall[0], wall[2]), per(wall[1], wall[3])
    print("| %s | %.2f MB | %.0f | %.0f | %s | %s | %.1f | %.1f | %s |" %
          (form, os.path.getsize(long_clip) / 1e6, 1e3 * statistics.median(wall[0]),
           1e3 * statistics.median(wall[1]), spread([a / b for a, b in zip(wall[0], wall[1])]),
           spread([a / b for a, b in zip(cpu[0], cpu[1])]), 1e6 * statistics.median(pa),
           1e6 * statistics.median(pb), spread([a / b for a, b in zip(pa, pb)])))
EOF
