#!/usr/bin/env bash
# The main job, from a clean clone: installs what the machine lacks, builds the library and the
# tavrel tool (Release), runs the tool on every example and leaves register blocks (JSON) and
# plots (SVG, and PNG where rsvg-convert exists) in an output folder.
#
#   ./scripts/demo.sh [output-folder]     (default ./out)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-out}

./scripts/setup.sh

# PNG copies of the plots need rsvg-convert (Debian package librsvg2-bin); they are optional.
if ! command -v rsvg-convert >/dev/null 2>&1; then
  if [ "$(id -u)" -eq 0 ] || command -v sudo >/dev/null 2>&1; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO=sudo
    echo "installing: librsvg2-bin (for PNG copies of the plots)"
    { $SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive \
        $SUDO apt-get install -y -qq librsvg2-bin; } >/dev/null 2>&1 || true
  fi
fi

jobs=$(nproc)
build=build-release
echo "== building the library and the tool (Release, $jobs jobs) in $build/"
log=$(mktemp)
if ! { cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVREL_BUILD_TESTS=OFF &&
       cmake --build "$build" -j "$jobs"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "build failed" >&2
  exit 1
fi
rm -f "$log"
tool=$build/tools/tavrel

mkdir -p "$out"
out=$(cd "$out" && pwd)
png=no
command -v rsvg-convert >/dev/null 2>&1 && png=yes

echo
echo "== frames (summary per frame; two times per frame, each the mean of 200 runs: steady on one engine frame after frame, as a driver runs, and fresh on a new engine)"
for ex in examples/*.json examples/*.jsonl; do
  [ -e "$ex" ] || continue
  name=$(basename "${ex%.*}")
  echo
  echo "-- $ex"
  "$tool" frame "$ex" --format summary --repeat 200
  "$tool" frame "$ex" -o "$out/$name.json"
  "$tool" plot "$ex" -o "$out/$name.svg"
  [ "$png" = yes ] && rsvg-convert "$out/$name.svg" -o "$out/$name.png"
done

echo
echo "== the example sequence as a whole: statistics, timeline, comparison, report"
seq=examples/cuva-pq-sequence.jsonl
"$tool" stats "$seq" --summary -o "$out/sequence.stats.csv"
"$tool" plot --timeline "$seq" -o "$out/sequence.timeline.svg"
[ "$png" = yes ] && "$tool" plot --timeline --format png "$seq" -o "$out/sequence.timeline.png"
# The frame that keeps the first curve against the one that builds its own.
"$tool" compare "$seq" --frame 1 --frame2 2 -o "$out/sequence.compare.svg"
"$tool" compare "$seq" --frame 1 --frame2 2 --format json -o "$out/sequence.compare.json"
"$tool" report "$seq" -o "$out/sequence.report.html"

echo
echo "== metadata: the sample payload, decoded and printed as ffprobe prints it"
sample=tools/tests/data/two-sets.payload.hex
"$tool" decode "$sample" -o "$out/two-sets.decoded.json"
"$tool" decode "$sample" --format ffprobe -o "$out/two-sets.ffprobe.txt"
python3 - "$out/two-sets.decoded.json" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
e = d["elements"]
sets = e.get("parameter_sets", [])
print("%s: %d bytes, %d of %d bits consumed, %d parameter set(s) with %s spline segment(s), "
      "saturation gains %s" % ("two-sets.payload.hex", d["payloadBytes"], d["bitsConsumed"],
      d["payloadBits"], len(sets), "+".join(str(len(s.get("segments", []))) for s in sets),
      e.get("color_saturation_gain", [])))
PY

echo
echo "== global tone-mapping refresh (through the engine class)"
"$tool" refresh --format summary
"$tool" refresh -o "$out/refresh.json"
"$tool" refresh --format svg -o "$out/refresh.svg"
[ "$png" = yes ] && rsvg-convert "$out/refresh.svg" -o "$out/refresh.png"

echo
echo "output: $out"
echo "  <example>.json  register block of every frame (every table and word by name) and its curve"
echo "  <example>.svg   tone curve, luma gains, saturation gains, EOTF, OETF and degamma"
echo "  sequence.*      stats rows (CSV), timeline, comparison of frames 1 and 2, HTML report"
[ "$png" = yes ] || echo "  (no PNG copies: install them with: apt-get install -y librsvg2-bin)"
