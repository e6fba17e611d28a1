#!/usr/bin/env python3
"""Tests of `tavrel sync` on edits made with FFmpeg from a libx265 clip, the truth of each edit
known from the same filter graph run on a clip whose pictures carry their own index.

Usage: test_sync.py TAVREL_BINARY GROUP [WORKDIR]
GROUP is one of edits, outputs, refused; `report` prints accuracy and times of every edit.
Exits with status 77 (skipped) when ffmpeg or its libx265 encoder is missing.
"""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_tool as tt  # noqa: E402
from test_tool import expect_error, run  # noqa: E402

WORK = None
SIZE = "320x180"
RATE = 24
PQ = ["-color_primaries", "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc"]
X265 = "log-level=error:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc"

# The source: five scenes of 320x180 at 24 pictures a second, 360 pictures: moving test pattern
# (0-71), a static picture (72-119), a zoom (120-191), a one-second dissolve into a second moving
# pattern (192-215, then 216-287) and slowly drifting waves (288-359).
SOURCE_GRAPH = (
    "testsrc2=s={S}:r=24:d=3,format={F}[a];smptehdbars=s={S}:r=24:d=2,format={F}[b];"
    "mandelbrot=s={S}:r=24,trim=end_frame=96,format={F}[m];testsrc=s={S}:r=24:d=4,format={F}[t];"
    "[m][t]xfade=transition=fade:duration=1:offset=3[x];"
    "color=c=gray:s={S}:r=24:d=3,format=yuv420p,geq=lum='128+90*sin((X+2*N)/50)*cos((Y-N)/40)':"
    "cb='128+30*sin(N/20)':cr=128,format={F}[c];"
    "[a][b][x][c]concat=n=4[v]")
SOURCE_COUNT = 360

# Each edit: the filter graph over the source's pictures ([0] in, [t] out; {F} the pixel format,
# {S} the size), the scaling or bars on the edited pictures, and the encoder.
BLACK = "color=c=black:s={S}:r=24,trim=end_frame=24,format={F}[k];"
EDITS = {
    # Scenes out of order, one cut inside the static scene and one in the dissolve.
    "cuts": ("[0]trim=start_frame=200:end_frame=290,setpts=PTS-STARTPTS[a];"
             "[0]trim=start_frame=10:end_frame=100,setpts=PTS-STARTPTS[b];"
             "[0]trim=start_frame=300,setpts=PTS-STARTPTS[c];[a][b][c]concat=n=3[t]", "", "x265"),
    "black": ("[0]trim=end_frame=150,setpts=PTS-STARTPTS[a];"
              "[0]trim=start_frame=150,setpts=PTS-STARTPTS[b];" + BLACK +
              "[a][k][b]concat=n=3[t]", "", "x265"),
    "drop": ("[0]select='not(eq(mod(n\\,25)\\,24))',setpts=N/24/TB[t]", "", "x265"),
    "fps": ("[0]fps=25[t]", "", "x265"),
    "lowrate": ("[0]null[t]", "scale=160:90", "x264-low"),
    "letterbox": ("[0]null[t]", "scale=320:136,pad=320:180:0:22:black", "x265"),
}


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-y"] + list(args), check=True)


def encode_args(encoder):
    if encoder == "x264-low":
        # Another encoder at a low bitrate.
        return ["-c:v", "libx264", "-preset", "veryfast", "-b:v", "60k", "-pix_fmt",
                "yuv420p10le"] + PQ
    return ["-c:v", "libx265", "-preset", "ultrafast", "-x265-params", X265, "-pix_fmt",
            "yuv420p10le"] + PQ


def make_source():
    path = os.path.join(WORK, "source.mkv")
    if not os.path.exists(path):
        graph = SOURCE_GRAPH.format(S=SIZE, F="yuv420p10le")
        ffmpeg("-filter_complex", graph,
               "-map", "[v]", *encode_args("x265"), path)
    return path


def index_clip():
    """SOURCE_COUNT 16x16 pictures, picture i of level (i + 1) * 8 (16 bits), losslessly."""
    path = os.path.join(WORK, "index.nut")
    if not os.path.exists(path):
        raw = path + ".raw"
        with open(raw, "wb") as f:
            for i in range(SOURCE_COUNT):
                f.write(struct.pack("<H", (i + 1) * 8) * 256)
        ffmpeg("-f", "rawvideo", "-pix_fmt", "gray16le", "-s", "16x16", "-r", str(RATE), "-i",
               raw, "-c:v", "ffv1", path)
        os.remove(raw)
    return path


def truth(name):
    """The source picture of each edited picture (None: in no source), from the edit's graph run
    on the index clip."""
    graph = EDITS[name][0].format(S="16x16", F="gray16le")
    raw = os.path.join(WORK, name + ".truth.raw")
    ffmpeg("-i", index_clip(), "-filter_complex", graph, "-map", "[t]", "-f", "rawvideo",
           "-pix_fmt", "gray16le", raw)
    with open(raw, "rb") as f:
        data = f.read()
    out = []
    for k in range(0, len(data), 512):
        level = struct.unpack_from("<H", data, k + 2 * 136)[0]
        out.append(None if level < 4 or level > 8 * SOURCE_COUNT + 4 else round(level / 8) - 1)
    return out


def make_edit(name):
    path = os.path.join(WORK, name + ".mkv")
    if not os.path.exists(path):
        graph, spatial, encoder = EDITS[name]
        graph = graph.format(S=SIZE, F="yuv420p10le")
        if spatial:
            graph = graph.replace("[t]", "[u]") + ";[u]" + spatial + "[t]"
        ffmpeg("-i", make_source(), "-filter_complex", graph, "-map", "[t]",
               *encode_args(encoder), path)
    return path


def ident_frames():
    """One frame per source picture whose average_maxrgb names it."""
    path = os.path.join(WORK, "ident.jsonl")
    if not os.path.exists(path):
        with open(path, "w") as f:
            for i in range(SOURCE_COUNT):
                f.write(json.dumps({"name": str(i), "pts": i / RATE, "content": "cuva-pq",
                                    "static": {"maxMasteringLum": 1000},
                                    "dynamic": {"elements": tt.elements(
                                        stats=(10, 100 + i, 300, 2000))}}) + "\n")
    return path


def ident(frame):
    if "dynamic" not in frame:
        return None
    return frame["dynamic"]["elements"]["average_maxrgb"] - 100


def sync(edited, *extra):
    out = os.path.join(WORK, "synced.jsonl")
    edl = os.path.join(WORK, "synced.edl.json")
    run("sync", "--source", make_source(), "--frames", ident_frames(), "--to", edited,
        "-o", out, "--edl", edl, *extra)
    with open(out) as f:
        frames = [json.loads(line) for line in f]
    with open(edl) as f:
        entries = json.load(f)
    return frames, entries


def per_picture(entries):
    """(source picture or None, confidence) of every edited picture, from the edit list."""
    out = []
    for e in entries:
        if "insert" in e:
            out += [(None, e["confidence"])] * e["insert"]
        else:
            out += [(s, e["confidence"]) for s in range(e["source"][0], e["source"][1])]
    return out


def score(name):
    """Accuracy figures of one edit."""
    want = truth(name)
    frames, entries = sync(make_edit(name))
    got = [ident(f) for f in frames]
    listed = per_picture(entries)
    present = [j for j, w in enumerate(want) if w is not None]
    right = sum(1 for j in present if got[j] == want[j])
    wrong_confident = [j for j in range(len(want)) if got[j] != want[j]
                       and listed[j][1] >= 0.5 and want[j] is not None]
    inserted_with_metadata = [j for j, w in enumerate(want) if w is None and got[j] is not None]
    low = sum(1 for s, c in listed if s is not None and c < 0.5)
    return {"pictures": len(want), "present": len(present), "right": right,
            "accuracy": right / len(present), "wrong_confident": wrong_confident,
            "inserted_with_metadata": inserted_with_metadata, "low": low,
            "frames": frames, "entries": entries, "want": want, "got": got, "listed": listed}


class Edits(unittest.TestCase):
    def test_each_edit(self):
        for name in EDITS:
            with self.subTest(edit=name):
                s = score(name)
                self.assertEqual(len(s["frames"]), len(s["want"]))
                self.assertEqual([s for s, _ in s["listed"]], s["got"])  # list and frames agree
                wrong = [(j, s["got"][j], s["want"][j], s["listed"][j][1])
                         for j in range(len(s["want"])) if s["got"][j] != s["want"][j]]
                self.assertGreaterEqual(s["accuracy"], 0.995, (name, s["right"], s["present"],
                                                               wrong[:40]))
                self.assertEqual(s["wrong_confident"], [], (name, wrong[:40]))
                self.assertEqual(s["inserted_with_metadata"], [], (name, wrong[:40]))


class Outputs(unittest.TestCase):
    def test_frames_names_times_fill_and_edit_list(self):
        edited = make_edit("black")
        want = truth("black")
        frames, entries = sync(edited)
        # The edited clip's own names and times.
        pts = json.loads(run("extract", edited).stdout.splitlines()[-1])["pts"]
        self.assertEqual([f["name"] for f in frames], [str(j) for j in range(len(want))])
        self.assertAlmostEqual(frames[-1]["pts"], pts, places=3)
        black = [j for j, w in enumerate(want) if w is None]
        self.assertEqual(len(black), 24)
        for j in black:
            self.assertNotIn("dynamic", frames[j])
            self.assertEqual(frames[j]["content"], "hdr10")
        self.assertIn({"insert": 24, "confidence": 1.0}, entries)
        # --fill nearest: the inserted pictures take the nearest matched picture's metadata.
        filled, _ = sync(edited, "--fill", "nearest")
        for j in black:
            self.assertEqual(ident(filled[j]), want[black[0] - 1] if j < black[12] else
                             want[black[-1] + 1])
        # The edit list applied to the source's frames gives the same frames.
        edl = os.path.join(WORK, "black.edl.json")
        with open(edl, "w") as f:
            json.dump(entries, f)
        p = run("edit", ident_frames(), "--edl", edl, "-o", "-")
        again = [json.loads(line) for line in p.stdout.splitlines()]
        self.assertEqual([ident(f) for f in again], [ident(f) for f in frames])

    def test_metadata_of_the_source_clip_by_default(self):
        # The source with CUVA metadata in every picture (analyze's), read back by extract.
        source = make_source()
        cuva = os.path.join(WORK, "source-cuva.mkv")
        run("inject", source, write(run("analyze", source, "--smooth", "0").stdout), "-o", cuva)
        edited = make_edit("cuts")
        out = os.path.join(WORK, "cuts.jsonl")
        run("sync", "--source", cuva, "--to", edited, "-o", out)
        extracted = [json.loads(line) for line in run("extract", cuva).stdout.splitlines()]
        with open(out) as f:
            frames = [json.loads(line) for line in f]
        want = truth("cuts")
        hits = sum(1 for j, f in enumerate(frames)
                   if f["dynamic"] == extracted[want[j]]["dynamic"])
        self.assertGreaterEqual(hits / len(frames), 0.995)
        # inject takes them into the edited clip.
        run("inject", edited, out, "-o", os.path.join(WORK, "cuts-cuva.mkv"))


def write(data):
    path = os.path.join(WORK, "frames-%d.jsonl" % time.monotonic_ns())
    with open(path, "wb") as f:
        f.write(data)
    return path


class Refused(unittest.TestCase):
    def test_no_common_pictures_and_other_transfer(self):
        source = make_source()
        other = os.path.join(WORK, "other.mkv")
        ffmpeg("-f", "lavfi", "-i", "cellauto=s=%s:r=24:rule=110:seed=5" % SIZE, "-frames:v", "48",
               *encode_args("x265"), other)
        out = os.path.join(WORK, "refused.jsonl")
        expect_error(self, ["sync", "--source", source, "--frames", ident_frames(), "--to", other,
                            "-o", out], "no picture of %s is found in %s" % (other, source))
        hlg = os.path.join(WORK, "hlg.mkv")
        ffmpeg("-i", make_edit("cuts"), "-c", "copy", "-bsf:v", "hevc_metadata=transfer_characteristics=18",
               "-color_trc", "arib-std-b67", hlg)
        expect_error(self, ["sync", "--source", source, "--frames", ident_frames(), "--to", hlg,
                            "-o", out], "is HLG and %s is PQ" % source)
        short = write(b"".join(json.dumps({"content": "hdr10"}).encode() + b"\n"
                               for _ in range(3)))
        expect_error(self, ["sync", "--source", source, "--frames", short, "--to", other,
                            "-o", out], "has 3 frames and %s 360 pictures" % source)
        self.assertFalse(os.path.exists(out))
        # An output or edit list over an input: a usage error before any work.
        for args in (["-o", ident_frames()], ["-o", out, "--edl", source]):
            p = run("sync", "--source", source, "--frames", ident_frames(), "--to", other, *args,
                    ok=False)
            self.assertEqual(p.returncode, 2, p.stderr)
            self.assertIn("it is the input", p.stderr.decode())


def report():
    """Accuracy of every edit, and the time of sync against decoding both clips with ffmpeg."""
    for name in EDITS:
        s = score(name)
        edited = make_edit(name)
        t_sync = best_time(["tavrel-sync", edited])
        t_ffmpeg = best_time(["ffmpeg", edited])
        print("%-10s %4d pictures, %4d in the source: %4d right (%.2f %%), %d low-confidence, "
              "%d wrong with high confidence, %d inserted with metadata; sync %.3f s, "
              "ffmpeg decoding both %.3f s (%.2f)" % (
                  name, s["pictures"], s["present"], s["right"], 100 * s["accuracy"], s["low"],
                  len(s["wrong_confident"]), len(s["inserted_with_metadata"]), t_sync, t_ffmpeg,
                  t_sync / t_ffmpeg))
        for j in range(len(s["want"])):
            if s["got"][j] != s["want"][j]:
                print("   picture %d: %s, truth %s, confidence %.2f" % (
                    j, s["got"][j], s["want"][j], s["listed"][j][1]))


def best_time(what, rounds=5):
    kind, edited = what
    times = []
    for _ in range(rounds):
        t = time.monotonic()
        if kind == "ffmpeg":
            for clip in (make_source(), edited):
                subprocess.run(["ffmpeg", "-v", "error", "-i", clip, "-map", "0:v", "-f", "null",
                                "-"], check=True)
        else:
            run("sync", "--source", make_source(), "--frames", ident_frames(), "--to", edited,
                "-o", os.path.join(WORK, "timed.jsonl"))
        times.append(time.monotonic() - t)
    return min(times)


def main():
    global WORK
    if len(sys.argv) not in (3, 4):
        print(__doc__)
        return 2
    tt.TOOL, group = sys.argv[1], sys.argv[2]
    if not shutil.which("ffmpeg") or "libx265" not in subprocess.run(
            ["ffmpeg", "-hide_banner", "-encoders"], capture_output=True, text=True).stdout:
        print("skipped: the tests need ffmpeg with the libx265 encoder")
        return 77
    with tempfile.TemporaryDirectory() as tmp:
        WORK = sys.argv[3] if len(sys.argv) == 4 else tmp
        os.makedirs(WORK, exist_ok=True)
        if group == "report":
            report()
            return 0
        classes = {"edits": Edits, "outputs": Outputs, "refused": Refused}
        suite = unittest.TestLoader().loadTestsFromTestCase(classes[group])
        result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
