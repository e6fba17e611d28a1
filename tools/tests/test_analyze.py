#!/usr/bin/env python3
"""Tests of `tavrel analyze` on clips made here with FFmpeg and libx265.

Usage: test_analyze.py TAVREL_BINARY GROUP
GROUP is one of flat, gradient, letterbox, scenes, refused, inject.
Exits with status 77 (skipped) when ffmpeg or its libx265 encoder is missing.
"""
import json
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_tool as tt  # noqa: E402
from test_tool import expect_error, run  # noqa: E402

TOOL = None
WORK = None

BT2020 = (0.2627, 0.0593)
BT709 = (0.2126, 0.0722)


def analyze(clip, *args):
    return [json.loads(line) for line in run("analyze", clip, *args).stdout.splitlines()]


def stats(frame):
    e = frame["dynamic"]["elements"]
    return (e["minimum_maxrgb"], e["average_maxrgb"], e["variance_maxrgb"], e["maximum_maxrgb"])


# Reference formulas, written out independently of the tool.

def rgb(y, cb, cr, bits=10, full=False, k=BT2020):
    """Y'CbCr codes to R'G'B' (0..1, not clamped)."""
    kr, kb = k
    kg = 1 - kr - kb
    s = 1 << (bits - 8)
    if full:
        yn = y / ((1 << bits) - 1)
        cbn = (cb - (1 << (bits - 1))) / ((1 << bits) - 1)
        crn = (cr - (1 << (bits - 1))) / ((1 << bits) - 1)
    else:
        yn = (y - 16 * s) / (219 * s)
        cbn = (cb - (1 << (bits - 1))) / (224 * s)
        crn = (cr - (1 << (bits - 1))) / (224 * s)
    r = yn + 2 * (1 - kr) * crn
    b = yn + 2 * (1 - kb) * cbn
    g = yn - 2 * kb * (1 - kb) / kg * cbn - 2 * kr * (1 - kr) / kg * crn
    return [min(max(v, 0.0), 1.0) for v in (r, g, b)]


def pq_inverse(l):
    m1, m2, c1, c2, c3 = 0.1593017578125, 78.84375, 0.8359375, 18.8515625, 18.6875
    y = max(l, 0.0) ** m1
    return ((c1 + c2 * y) / (1 + c3 * y)) ** m2


def hlg_scene(e):
    a, b, c = 0.17883277, 0.28466892, 0.55991073
    return e * e / 3 if e <= 0.5 else (math.exp((e - c) / a) + b) / 12


def code_pq(y, cb, cr, **kw):
    return 4095 * max(rgb(y, cb, cr, **kw))


def code_hlg(y, cb, cr, k=BT2020, **kw):
    """HLG through the reference OOTF of a 1000-nit display (gamma 1.2), then PQ."""
    scene = [hlg_scene(v) for v in rgb(y, cb, cr, k=k, **kw)]
    ys = k[0] * scene[0] + (1 - k[0] - k[1]) * scene[1] + k[1] * scene[2]
    nits = 1000 * ys ** 0.2 * max(scene)
    return 4095 * pq_inverse(nits / 10000)


# Clips.

def plane_bytes(values, bits):
    return struct.pack("<%dH" % len(values), *values) if bits > 8 else bytes(values)


def picture(w, h, luma, cb, cr, bits=10):
    """One 4:2:0 picture: luma(x, y) gives the luma code; cb and cr are flat chroma codes or
    functions of the chroma sample's position."""
    y = [luma(x, r) for r in range(h) for x in range(w)]
    chroma = lambda c: [c(x, r) if callable(c) else c for r in range(h // 2) for x in range(w // 2)]
    return plane_bytes(y, bits) + plane_bytes(chroma(cb), bits) + plane_bytes(chroma(cr), bits)


def flat(w, h, y, cb=None, cr=None, bits=10):
    mid = 1 << (bits - 1)
    return picture(w, h, lambda _x, _r: y, mid if cb is None else cb, mid if cr is None else cr,
                   bits)


def make_clip(name, pictures, w, h, bits=10, transfer="smpte2084", matrix="bt2020nc",
              primaries="bt2020", full=False, lossless=True, extra=""):
    """Encodes raw 4:2:0 pictures with libx265 into WORK/name (the container from its suffix)."""
    path = os.path.join(WORK, name)
    raw = path + ".yuv"
    with open(raw, "wb") as f:
        for p in pictures:
            f.write(p)
    fmt = "yuv420p10le" if bits > 8 else "yuv420p"
    params = ["log-level=error", "colorprim=" + primaries, "colormatrix=" + matrix,
              "range=" + ("full" if full else "limited")]
    if transfer:
        params.append("transfer=" + transfer)
    if lossless:
        params.append("lossless=1")
    if extra:
        params.append(extra)
    cmd = ["ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", fmt, "-s",
           "%dx%d" % (w, h), "-r", "25", "-i", raw, "-c:v", "libx265", "-x265-params",
           ":".join(params), "-pix_fmt", fmt]
    if full:
        cmd += ["-color_range", "pc"]
    subprocess.run(cmd + [path], check=True)
    os.remove(raw)
    return path


class Flat(unittest.TestCase):
    def test_known_codes(self):
        # (name, pictures' Y, Cb, Cr, clip options, expected code function)
        cases = [
            ("black", (64, 512, 512), {}, code_pq),
            ("grey", (500, 512, 512), {}, code_pq),
            ("white", (940, 512, 512), {}, code_pq),
            ("colour", (400, 300, 700), {}, code_pq),
            ("colour clipped", (700, 960, 64), {}, code_pq),
            ("8-bit", (120, 100, 160), {"bits": 8}, code_pq),
            ("full range", (600, 400, 640), {"full": True}, code_pq),
            ("BT.709 matrix", (400, 300, 700), {"matrix": "bt709"}, code_pq),
            ("HLG grey", (600, 512, 512), {"transfer": "arib-std-b67"}, code_hlg),
            ("HLG colour", (500, 380, 650), {"transfer": "arib-std-b67"}, code_hlg),
        ]
        for name, (y, cb, cr), opts, expected in cases:
            with self.subTest(name):
                bits = opts.get("bits", 10)
                clip = make_clip(name.replace(" ", "_") + ".mkv",
                                 [flat(64, 64, y, cb, cr, bits)] * 3, 64, 64, **opts)
                frames = analyze(clip)
                self.assertEqual(len(frames), 3)
                kw = {"bits": bits, "full": opts.get("full", False)}
                if opts.get("matrix") == "bt709":
                    kw["k"] = BT709
                want = expected(y, cb, cr, **kw)
                hlg = expected is code_hlg
                for f in frames:
                    lo, avg, dev, hi = stats(f)
                    for v in (lo, avg, hi):
                        self.assertLessEqual(abs(v - want), 1, (name, stats(f), want))
                    self.assertLessEqual(dev, 1)
                    self.assertEqual(f["content"], "cuva-hlg" if hlg else "cuva-pq")
                    text = " ".join(f["comment"])
                    self.assertIn("nearest neighbour", text)
                    self.assertEqual("1000-nit display" in text, hlg)
                    e = f["dynamic"]["elements"]
                    self.assertEqual((e["system_start_code"], e["tone_mapping_mode"],
                                      e["color_saturation_mapping_flag"]), (1, 0, 0))
                self.assertEqual([round(f["pts"] * 25) for f in frames], [0, 1, 2])

    def test_frames_run_and_static_metadata(self):
        clip = make_clip("static.mp4", [flat(64, 64, 500 + 20 * i) for i in range(4)], 64, 64,
                         extra="master-display=G(13250,34500)B(7500,3000)R(34000,16000)"
                               "WP(15635,16450)L(10000000,1):max-cll=1000,400")
        out = run("analyze", clip, "--peak", "600").stdout
        frames = [json.loads(line) for line in out.splitlines()]
        for f in frames:
            self.assertEqual(f["static"]["maxMasteringLum"], 1000)
            self.assertEqual((f["static"]["maxCll"], f["static"]["maxFall"]), (1000, 400))
            self.assertEqual(f["screen"]["peak"], 600)
        # The library takes every frame; its decoder reads back the statistics written.
        path = os.path.join(WORK, "static.jsonl")
        with open(path, "wb") as f:
            f.write(out)
        results = [json.loads(line) for line in run("frame", path).stdout.splitlines()]
        self.assertEqual([r["status"] for r in results], [0] * 4)
        for f, r in zip(frames, results):
            self.assertEqual(r["dynamic"]["elements"], f["dynamic"]["elements"])
            self.assertEqual(r["dynamic"]["bitsConsumed"], 58)


    def test_saturation_mapping_only_when_asked(self):
        clip = make_clip("saturation.mkv", [flat(64, 64, 500)], 64, 64)
        elements = lambda *args: analyze(clip, *args)[0]["dynamic"]["elements"]
        self.assertEqual(elements()["color_saturation_mapping_flag"], 0)
        e = elements("--saturation-gain", "128,64,200")
        self.assertEqual((e["color_saturation_mapping_flag"], e["color_saturation_num"],
                          e["color_saturation_gain"]), (1, 3, [128, 64, 200]))
        for bad in ("1,2,3,4,5,6,7,8", "256"):
            with self.subTest(gains=bad):
                p = run("analyze", clip, "--saturation-gain", bad, ok=False)
                self.assertEqual(p.returncode, 2, p.stderr)


class Gradient(unittest.TestCase):
    def test_ramp(self):
        w, h = 128, 16
        luma = lambda x, _r: 64 + round(876 * x / (w - 1))
        clip = make_clip("ramp.mkv", [picture(w, h, luma, 512, 512)] * 2, w, h)
        for step in (1, 2, 5):
            with self.subTest(step=step):
                codes = [code_pq(luma(x, 0), 512, 512) for x in range(0, w, step)]
                mean = sum(codes) / len(codes)
                sd = math.sqrt(sum((c - mean) ** 2 for c in codes) / len(codes))
                want = (min(codes), mean, sd, max(codes))
                for f in analyze(clip, "--sample-step", step):
                    for got, exp in zip(stats(f), want):
                        self.assertLessEqual(abs(got - exp), 2, (stats(f), want))
                    if step > 1:
                        self.assertIn("every %dth row and column" % step, " ".join(f["comment"]))


    def test_chroma_nearest_neighbour(self):
        # Chroma changes from one chroma sample to the next, so a pixel that takes another
        # sample's chroma changes the statistics.
        w, h = 64, 32
        cb = lambda x, r: 300 + 37 * ((x * 7 + r * 3) % 11)
        cr = lambda x, r: 250 + 41 * ((x * 5 + r) % 13)
        luma = lambda x, r: 200 + 9 * ((x + 2 * r) % 60)
        clip = make_clip("chroma.mkv", [picture(w, h, luma, cb, cr)], w, h)
        for step in (1, 2, 3):
            with self.subTest(step=step):
                codes = [code_pq(luma(x, r), cb(x // 2, r // 2), cr(x // 2, r // 2))
                         for r in range(0, h, step) for x in range(0, w, step)]
                mean = sum(codes) / len(codes)
                sd = math.sqrt(sum((c - mean) ** 2 for c in codes) / len(codes))
                got = stats(analyze(clip, "--sample-step", step)[0])
                for g, e in zip(got, (min(codes), mean, sd, max(codes))):
                    self.assertLessEqual(abs(g - e), 1, (got, min(codes), mean, sd, max(codes)))


class Letterbox(unittest.TestCase):
    def test_bars(self):
        # Bars on all four sides; the left one ends at an odd column.
        w, h, top, bottom, left, right = 64, 64, 12, 52, 7, 60
        content = lambda v: (lambda x, r: v if top <= r < bottom and left <= x < right else 64)
        # One scene; its last picture is dark but not black, which keeps the same area.
        values = [600, 620, 640, 200]
        clip = make_clip("letterbox.mkv", [picture(w, h, content(v), 512, 512) for v in values],
                         w, h)
        codes = [code_pq(v, 512, 512) for v in values]
        raw = analyze(clip, "--smooth", "0")
        cropped = analyze(clip, "--smooth", "0", "--crop", "auto")
        share = (bottom - top) * (right - left) / (w * h)
        for f, g, c in zip(raw, cropped, codes):
            lo, avg, _dev, hi = stats(f)
            self.assertEqual(lo, 0)
            self.assertLessEqual(abs(avg - c * share), 1)
            self.assertLessEqual(abs(hi - c), 1)
            lo, avg, dev, hi = stats(g)
            for v in (lo, avg, hi):
                self.assertLessEqual(abs(v - c), 1, (stats(g), c))
            self.assertLessEqual(dev, 1)
            self.assertIn("letterbox-free area x 7..59, y 12..51", " ".join(g["comment"]))
        p = run("analyze", clip, "--crop", "auto", "--summary", ok=False)
        self.assertEqual(p.returncode, 0)
        self.assertIn("scene 1 measured in x 7..59, y 12..51", p.stderr.decode())


class Threads(unittest.TestCase):
    def test_bands_give_the_one_thread_result(self):
        # A tall picture measured in bands of rows: the content starts and ends inside bands, the
        # brightest and darkest pixels lie in different ones, and rows that are not a multiple of
        # the histogram stride start some bands.
        w, h = 48, 200
        inside = lambda x, r: 37 <= r < 181 and 6 <= x < 44
        luma = lambda x, r: 100 + (x * 13 + r * 7) % 800 if inside(x, r) else 64
        cb = lambda x, r: 400 + (x + r) % 200 if inside(2 * x, 2 * r) else 512
        clip = make_clip("bands.mkv", [picture(w, h, luma, cb, 512)] * 2, w, h)
        for args in ((), ("--transfer", "hlg"), ("--sample-step", "3"), ("--crop", "auto")):
            with self.subTest(args=args):
                one = run("analyze", clip, "--measure-threads", "1", *args).stdout
                for threads in ("3", "8"):
                    self.assertEqual(run("analyze", clip, "--measure-threads", threads,
                                         *args).stdout, one)


class Scenes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Two scenes of six pictures each, lossy coded, with a little movement in each.
        pics = []
        for i in range(12):
            base = 300 if i < 6 else 700
            pics.append(picture(64, 64, lambda x, r, b=base, i=i: b + ((x + 3 * i) % 16) * 4,
                                512, 512))
        cls.clip = make_clip("scenes.mp4", pics, 64, 64, lossless=False, extra="bframes=3")

    def test_cut_detected_and_smoothing_stays_inside(self):
        raw = analyze(self.clip, "--smooth", "0")
        smooth = analyze(self.clip)
        # Presentation order although B-frames are decoded out of it.
        self.assertEqual([round(f["pts"] * 25) for f in raw], list(range(12)))
        self.assertEqual([f["name"] for f in raw], [str(i) for i in range(12)])
        cut = [i for i, f in enumerate(smooth) if any(c.startswith("Scene cut") for c in
                                                      f["comment"])]
        self.assertEqual(cut, [6])
        for scene in (range(0, 6), range(6, 12)):
            for k in (1, 3):  # average, maximum
                values = [stats(raw[i])[k] for i in scene]
                for i in scene:
                    self.assertGreaterEqual(stats(smooth[i])[k], min(values))
                    self.assertLessEqual(stats(smooth[i])[k], max(values))
                    self.assertIn("this picture alone: %d and %d" % (stats(raw[i])[1],
                                                                     stats(raw[i])[3]),
                                  " ".join(smooth[i]["comment"]))
        p = run("analyze", self.clip, "--summary", ok=False)
        self.assertEqual(p.returncode, 0)
        self.assertIn("2 scene(s); cuts at pictures: 6\n", p.stderr.decode())

    def test_cuts_from_file(self):
        scenes = os.path.join(WORK, "cuts.txt")
        with open(scenes, "w") as f:
            f.write("# the user's cuts\n3, 6\n")
        frames = analyze(self.clip, "--scenes", scenes, "--smooth", "4")
        cut = [i for i, f in enumerate(frames) if any(c.startswith("Scene cut") for c in
                                                      f["comment"])]
        self.assertEqual(cut, [3, 6])
        # Pictures 3..5 form a scene of their own: their smoothed maximum is their mean.
        raw = analyze(self.clip, "--smooth", "0")
        mean = sum(stats(raw[i])[3] for i in (3, 4, 5)) / 3
        self.assertLessEqual(abs(stats(frames[4])[3] - mean), 0.5)
        with open(scenes, "w") as f:
            f.write("2 x7\n")
        expect_error(self, ["analyze", self.clip, "--scenes", scenes],
                     "line 1: \"x7\" is not a picture index")
        with open(scenes, "w") as f:
            f.write("12\n")
        expect_error(self, ["analyze", self.clip, "--scenes", scenes], "has 12 picture(s)")

    def test_smoothing_window_against_reference(self):
        # The frames are written as their windows close: each smoothed value must still be the
        # rounded mean of the window cut short at its scene, for even, odd and long windows, at
        # detected cuts and at cuts from a file (one scene of a single picture), written to
        # standard output and to a file alike.
        raw = [stats(f) for f in analyze(self.clip, "--smooth", "0")]
        scenes = os.path.join(WORK, "window-cuts.txt")
        with open(scenes, "w") as f:
            f.write("3 4 6 11\n")
        for window in (2, 3, 8, 64):
            for cuts in ([6], [3, 4, 6, 11]):
                with self.subTest(window=window, cuts=cuts):
                    args = ["--smooth", window] + ([] if cuts == [6] else ["--scenes", scenes])
                    frames = analyze(self.clip, *args)
                    starts = [0] + cuts + [len(raw)]
                    for begin, end in zip(starts, starts[1:]):
                        for i in range(begin, end):
                            lo = max(begin, i - (window - 1) // 2)
                            hi = min(end, i + window // 2 + 1)
                            for k in (1, 3):
                                total = sum(raw[j][k] for j in range(lo, hi))
                                want = (2 * total + hi - lo) // (2 * (hi - lo))
                                self.assertEqual(stats(frames[i])[k], want, (i, k))
                    out = os.path.join(WORK, "window.jsonl")
                    run("analyze", self.clip, *args, "-o", out)
                    with open(out) as f:
                        self.assertEqual([json.loads(line) for line in f], frames)


class Refused(unittest.TestCase):
    def test_one_line_status_1(self):
        sdr = make_clip("sdr.mkv", [flat(64, 64, 120, bits=8)] * 2, 64, 64, bits=8,
                        transfer="bt709", matrix="bt709", primaries="bt709")
        unsaid = make_clip("unsaid.mkv", [flat(64, 64, 500)] * 2, 64, 64, transfer="")
        audio = os.path.join(WORK, "tone.wav")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "sine=frequency=440:duration=0.2", audio], check=True)
        junk = os.path.join(WORK, "junk.mkv")
        with open(junk, "wb") as f:
            f.write(bytes(range(256)) * 16)
        # A raw stream whose parameter sets are intact and whose slices are noise.
        stream = make_clip("good.hevc", [flat(64, 64, 500)] * 2, 64, 64)
        with open(stream, "rb") as f:
            data = bytearray(f.read())
        noise = random.Random(1)
        for i in range(200, len(data)):
            data[i] = noise.randrange(256)
        broken = os.path.join(WORK, "broken.hevc")
        with open(broken, "wb") as f:
            f.write(data)
        cases = [
            (sdr, "transfer is BT.709, not PQ or HLG"),
            (unsaid, "give --transfer pq or --transfer hlg"),
            (audio, "has no video stream"),
            (junk, "not a media file that can be read"),
            (broken, "broken.hevc: not a media file that can be read"),
            (os.path.join(WORK, "missing.mkv"), "missing.mkv: No such file"),
        ]
        for path, fragment in cases:
            with self.subTest(os.path.basename(path)):
                expect_error(self, ["analyze", path], fragment)
        # A stream that does not say is analysed once the user says.
        want = code_pq(500, 512, 512)
        for f in analyze(unsaid, "--transfer", "pq"):
            self.assertLessEqual(abs(stats(f)[1] - want), 1)


class Inject(unittest.TestCase):
    def test_analyze_inject_extract(self):
        # Pictures that change every frame, lossy with B-frames, so that every payload differs
        # and the decoding order is not the presentation order.
        pics = [picture(64, 64, lambda x, r, i=i: 100 + 60 * i + ((x + r + i) % 32) * 8, 512, 512)
                for i in range(10)]
        static = ("master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)"
                  "L(6000000,1):max-cll=800,300:bframes=3")
        for name in ("chain.mkv", "chain.mp4", "chain.hevc"):
            with self.subTest(name):
                clip = make_clip(name, pics, 64, 64, lossless=False, extra=static)
                lines = run("analyze", clip, "--peak", "600").stdout
                analysed = [json.loads(line) for line in lines.splitlines()]
                payloads = run("encode", "-", stdin=lines).stdout.decode().splitlines()
                self.assertEqual(len(set(payloads)), 10)
                cuva = os.path.join(WORK, "cuva-" + name)
                # The path of the README: analyze's output straight into inject.
                run("inject", clip, "-", "-o", cuva, stdin=lines)
                extracted = [json.loads(line) for line in run("extract", cuva).stdout.splitlines()]
                self.assertEqual([f["dynamic"]["hex"] for f in extracted], payloads)
                for a, e in zip(analysed, extracted):
                    for key in ("name", "content"):
                        self.assertEqual(e[key], a[key], key)
                    # extract also gives the mastering black, primaries and white point
                    self.assertEqual({k: e["static"][k] for k in a["static"]}, a["static"])
                    self.assertAlmostEqual(e["pts"], a["pts"], places=6)
                    self.assertEqual(a["static"]["maxMasteringLum"], 600)
                # The pictures are untouched: the injected clip measures the same.
                again = analyze(cuva, "--peak", "600")
                self.assertEqual([f["dynamic"] for f in again], [f["dynamic"] for f in analysed])


def main():
    global TOOL, WORK
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    TOOL, group = sys.argv[1], sys.argv[2]
    tt.TOOL = TOOL
    encoders = ""
    if shutil.which("ffmpeg"):
        encoders = subprocess.run(["ffmpeg", "-hide_banner", "-encoders"], capture_output=True,
                                  text=True).stdout
    if "libx265" not in encoders:
        print("skipped: the tests need ffmpeg with the libx265 encoder (scripts/setup.sh installs "
              "the Debian ffmpeg package)")
        return 77
    classes = {"flat": Flat, "gradient": Gradient, "letterbox": Letterbox, "scenes": Scenes,
               "refused": Refused, "inject": Inject, "threads": Threads}
    with tempfile.TemporaryDirectory() as work:
        WORK = work
        suite = unittest.TestLoader().loadTestsFromTestCase(classes[group])
        result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
