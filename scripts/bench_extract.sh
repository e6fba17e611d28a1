#!/usr/bin/env bash
# Times `tavrel extract` against ffmpeg copying the same clip's video stream without decoding
# (`ffmpeg -i CLIP -map 0:v -c copy -f null -`), on a 10,000-picture clip with a CUVA payload in
# every picture, as raw HEVC, Matroska, MP4 and MPEG-TS. Builds the tool in Release, makes the
# clips once (kept in the build directory), then runs the two commands in alternation and prints
# per container the median of each and the median ratio of the pairs with its spread.
#
# Environment:
#   BENCH_DIR   build directory (default build-bench-extract); the clips go to BENCH_DIR/clips
#   REPS        measured pairs per container (default 21; one unmeasured pair warms the caches)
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

# The clip: 64x64 test pattern, x265 ultrafast with B-frames (so decode and presentation order
# differ), PQ transfer, then the two-set sample payload injected into every picture and the
# result remuxed into each container. A clip is written under a temporary name and renamed, so an
# interrupted run never leaves a half-made clip in the cache.
make_clips() {
  local tmp=$clips/tmp
  rm -rf "$tmp"
  mkdir -p "$tmp"
  echo "making the ${pictures}-picture clips in $clips"
  ffmpeg -v error -y -f lavfi -i testsrc=size=64x64:rate=25 -frames:v $pictures \
         -pix_fmt yuv420p10le -c:v libx265 -preset ultrafast \
         -x265-params "bframes=3:keyint=50:log-level=error:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc" \
         "$tmp/plain.mkv"
  local hex
  hex=$(tr -d ' \n' < tools/tests/data/two-sets.payload.hex)
  for ((i = 0; i < pictures; i++)); do
    printf '{"content":"cuva-pq","dynamic":{"hex":"%s"}}\n' "$hex"
  done > "$tmp/frames.jsonl"
  "$tool" inject "$tmp/plain.mkv" "$tmp/frames.jsonl" -o "$tmp/clip.mkv"
  ffmpeg -v error -y -i "$tmp/clip.mkv" -c copy -bsf:v hevc_mp4toannexb -f hevc "$tmp/clip.hevc"
  ffmpeg -v error -y -i "$tmp/clip.mkv" -c copy "$tmp/clip.mp4"
  ffmpeg -v error -y -i "$tmp/clip.mkv" -c copy "$tmp/clip.ts"
  for f in "${forms[@]}"; do
    mv "$tmp/clip.$f" "$clips/clip.$f"
  done
  rm -rf "$tmp"
}
for f in "${forms[@]}"; do
  [ -s "$clips/clip.$f" ] || { make_clips; break; }
done

# Every clip must give one frame with a payload per picture, or the times mean nothing.
for f in "${forms[@]}"; do
  n=$("$tool" extract "$clips/clip.$f" | grep -c '"dynamic"' || true)
  if [ "$n" != $pictures ]; then
    echo "clip.$f: extract gave $n frames with a payload, expected $pictures" >&2
    exit 1
  fi
done

python3 - "$tool" "$clips" "$reps" "${forms[@]}" <<'EOF'
import os, platform, statistics, subprocess, sys, time

tool, clips, reps, forms = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]


def timed(cmd):
    """Wall time and CPU time (user + system) of one run, output to /dev/null."""
    with open(os.devnull, "wb") as null:
        t0 = time.perf_counter()
        p = subprocess.Popen(cmd, stdout=null, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(p.pid, 0)
        wall = time.perf_counter() - t0
        err = p.stderr.read()
        p.stderr.close()
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0 or err:
        sys.exit("%s: status %d: %s" % (" ".join(cmd), p.returncode, err.decode()[-500:]))
    return wall, usage.ru_utime + usage.ru_stime


def quartiles(xs):
    q = statistics.quantiles(xs, n=4, method="inclusive")
    return q[0], q[2]


model = "unknown processor"
try:
    for line in subprocess.run(["lscpu"], capture_output=True, text=True).stdout.splitlines():
        if line.startswith("Model name:"):
            model = line.split(":", 1)[1].strip()
except OSError:
    pass
print("\n%s, %d cores; %d interleaved pairs per clip, output to /dev/null" %
      (model, os.cpu_count(), reps))
print("ratio = extract / ffmpeg copy, per pair; median [quartiles] (min-max)\n")
head = "| Clip | Size | extract (ms) | ffmpeg copy (ms) | Ratio, wall | Ratio, CPU |"
print(head)
print("|" + "|".join("---" for _ in head.split("|")[1:-1]) + "|")
for form in forms:
    path = os.path.join(clips, "clip." + form)
    a_cmd = [tool, "extract", path]
    b_cmd = ["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-map", "0:v", "-c", "copy",
             "-f", "null", "-"]
    timed(a_cmd), timed(b_cmd)
    a, b, ra, rc = [], [], [], []
    for k in range(reps):
        # Alternate which command goes first, so neither always runs on the other's warm caches.
        if k % 2 == 0:
            ta, tb = timed(a_cmd), timed(b_cmd)
        else:
            tb, ta = timed(b_cmd), timed(a_cmd)
        a.append(ta[0])
        b.append(tb[0])
        ra.append(ta[0] / tb[0])
        rc.append(ta[1] / tb[1] if tb[1] > 0 else float("nan"))
    cell = lambda r: "%.2f [%.2f-%.2f] (%.2f-%.2f)" % ((statistics.median(r),) + quartiles(r) +
                                                      (min(r), max(r)))
    print("| %s | %.2f MB | %.0f | %.0f | %s | %s |" %
          (form, os.path.getsize(path) / 1e6, 1e3 * statistics.median(a),
           1e3 * statistics.median(b), cell(ra), cell(rc)))
EOF
