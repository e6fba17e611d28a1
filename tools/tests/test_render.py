#!/usr/bin/env python3
"""Tests of `tavrel render` on clips made here with FFmpeg and libx265.

Usage: test_render.py TAVREL_BINARY GROUP
GROUP is one of model, tables, outputs, errors, progress.
Exits with status 77 (skipped) when ffmpeg or its libx265 encoder is missing.
"""
import json
import math
import os
import pty
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib
from fractions import Fraction

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_analyze as ta  # noqa: E402
import test_tool as tt  # noqa: E402
from test_tool import expect_error, run  # noqa: E402

WORK = None
REGISTER_BYTES = 4432


def path(name):
    return os.path.join(WORK, name)


def make_clip(name, pictures, w, h, bits=10, chroma444=False, matrix="bt2020nc", full=False,
              **kw):
    """ta.make_clip, with 12-bit and 4:4:4 pictures too. An odd size is coded as 4:4:4 pictures
    of at least 32x16 (libx265's smallest) whose conformance window keeps the top left w x h."""
    if bits != 12 and not chroma444:
        return ta.make_clip(name, pictures, w, h, bits=bits, matrix=matrix, full=full, **kw)
    coded = (max(w, 32), max(h, 16)) if chroma444 else (w, h)
    fmt = "yuv%sp%s" % ("444" if chroma444 else "420", {8: "", 10: "10le", 12: "12le"}[bits])
    raw = path(name + ".yuv")
    with open(raw, "wb") as f:
        for p in pictures:
            f.write(p)
    out = path(name)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", fmt,
                    "-s", "%dx%d" % coded, "-r", "25", "-i", raw, "-c:v", "libx265",
                    "-x265-params", "log-level=error:lossless=1:colorprim=bt2020:colormatrix=%s:"
                    "transfer=smpte2084:range=%s" % (matrix, "full" if full else "limited"),
                    "-pix_fmt", fmt] + (["-color_range", "pc"] if full else []) + ["-bsf:v",
                    "hevc_metadata=crop_right=%d:crop_bottom=%d" % (coded[0] - w, coded[1] - h),
                    out], check=True)
    os.remove(raw)
    return out


def stripes444(w, h, values, bits=10):
    """A 4:4:4 picture of vertical stripes, one (Y, Cb, Cr) each, padded to make_clip's coded
    size."""
    width = w // len(values)
    at = lambda x: values[min(x // width, len(values) - 1)]
    cw, ch = max(w, 32), max(h, 16)
    planes = [[at(min(x, w - 1))[c] for _r in range(ch) for x in range(cw)] for c in range(3)]
    return b"".join(ta.plane_bytes(p, bits) for p in planes)


def stripes(w, h, values, bits=10):
    """A 4:2:0 picture of vertical stripes, one (Y, Cb, Cr) each, on chroma-block bounds."""
    width = (w // len(values)) & ~1
    at = lambda x: values[min(x // width, len(values) - 1)]
    return ta.picture(w, h, lambda x, _r: at(x)[0], lambda cx, _r: at(2 * cx)[1],
                      lambda cx, _r: at(2 * cx)[2], bits)


# CUVA metadata of an HLG signal with saturation gains (128 and 3, the mapping on): its
# saturation table is not 1 throughout.
SATURATED_HLG = "01 02 85 DC 38 4C E4 AD 51 31 30 C8 3E 94 14 C0 00"


def cuva_clip(name, pictures, w, h, payload=None, **kw):
    """A clip, then CUVA metadata injected into every picture: analyze's statistics, or the
    given hex payload."""
    plain = make_clip("plain-" + name, pictures, w, h, **kw)
    if payload is None:
        frames = run("analyze", plain, "--peak", 600).stdout
    else:
        content = "cuva-hlg" if kw.get("transfer") == "arib-std-b67" else "cuva-pq"
        frames = b"".join(json.dumps({"content": content, "dynamic": {"hex": payload}}).encode() +
                          b"\n" for _p in pictures)
    out = path(name)
    run("inject", plain, "-", "-o", out, stdin=frames)
    return out


def registers(data):
    return [data[i:i + REGISTER_BYTES] for i in range(0, len(data), REGISTER_BYTES)]


# The display model, written out from its statement in tavrel/display.h, on one register block
# (little-endian words): codes rounded half up, the gains exact between their points.

class Block:
    def __init__(self, raw):
        u16 = lambda off, n: list(struct.unpack_from("<%dH" % n, raw, off))
        self.degamma = u16(0, 257)
        self.split = struct.unpack_from("<I", raw, 548)[0]
        self.fine = u16(588, 64)
        self.coarse = u16(716, 256)
        self.sat = u16(1228, 272)
        self.eotf_header = u16(3308, 24)
        self.eotf = u16(3356, 257)
        self.oetf_header = u16(3870, 24)
        self.oetf = u16(3918, 257)


def sample_x(header, k, cap):
    shift, end, idx = header[0:8], header[8:16], header[16:24]
    if k <= idx[0]:
        x = k << shift[0]
    else:
        x = cap
        for s in range(1, 8):
            if k <= idx[s]:
                x = end[s - 1] + ((k - idx[s - 1]) << shift[s])
                break
    return min(x, cap)


def through(points, v, exact=False):
    """Linear between the points that bracket v, rounded half up (or kept exact); the end
    entries outside."""
    k = -1
    for i, (x, _y) in enumerate(points):
        if x <= v:
            k = i
    if k < 0:
        return points[0][1]
    if k == len(points) - 1:
        return points[k][1]
    (x0, y0), (x1, y1) = points[k], points[k + 1]
    value = y0 + Fraction((y1 - y0) * (v - x0), x1 - x0)
    return value if exact else math.floor(value + Fraction(1, 2))


def half_up(f):
    return math.floor(f + Fraction(1, 2))


def hlg_light(lum):
    """The code, on the scale of T, of the light the gain tables show an HLG pixel as:
    0.1 lin^1.2 of 10000 nits for the scene light lin = (L / 65536)^1.8."""
    v = 65535.0 * math.pow(0.1 * math.pow(lum / 65536.0, 2.16), 1.0 / 1.8)
    return min(65535, math.floor(v + 0.5))


def model(block, rgb10, hlg=False):
    """Panel codes of one pixel; `hlg` for an HLG signal, whose saturation gain is read at the
    light the gain tables show it as."""
    eotf = [(sample_x(block.eotf_header, k, 1023), block.eotf[k]) for k in range(257)]
    oetf = [(sample_x(block.oetf_header, k, 65535), min(block.oetf[k], 4095)) for k in range(257)]
    e = [through(eotf, c) for c in rgb10]
    lum = max(e)
    if lum < block.split:
        gain = through([(1 + 32 * i, block.fine[i]) for i in range(64)], lum, True)
    else:
        gain = through([(block.split + 256 * i, block.coarse[i]) for i in range(256)], lum, True)
    o = [through(oetf, min(65535, half_up(c * Fraction(gain) / 1024))) for c in e]
    grid = [6 + 4 * j for j in range(16)] + [66 + min(16 * j, 4029) for j in range(256)]
    p = through(oetf, hlg_light(lum) if hlg else lum)
    level = half_up(Fraction(4096 * p, 4095))  # P on the grid's 1/4096 scale
    s = through(list(zip(grid, block.sat)), level, True)
    yo = Fraction(2627 * o[0] + 6780 * o[1] + 593 * o[2], 10000)
    sat = [min(4095, max(0, half_up(yo + Fraction(s) / 1024 * (c - yo)))) for c in o]
    degamma = [(Fraction(4095 * i, 256), min(block.degamma[i], 4095)) for i in range(257)]
    return [through(degamma, c) for c in sat]


def pq_eotf(e):
    """Display light of a PQ signal 0..1, as a share of 10,000 nits."""
    m1, m2, c1, c2, c3 = 0.1593017578125, 78.84375, 0.8359375, 18.8515625, 18.6875
    p = e ** (1 / m2)
    return (max(p - c1, 0) / (c2 - c3 * p)) ** (1 / m1)


def unit_gains(block):
    """The block with unit luma gains and unit saturation: the plain display."""
    raw = bytearray(block)
    struct.pack_into("<64H", raw, 588, *([1024] * 64))
    struct.pack_into("<256H", raw, 716, *([1024] * 256))
    struct.pack_into("<272H", raw, 1228, *([1024] * 272))
    return bytes(raw)


# Luma coefficients kr, kb of the matrices, in units of 1/10000.
MATRICES = {"bt2020nc": (2627, 593), "bt709": (2126, 722), "bt470bg": (2990, 1140)}


def exact_rgb(y, cb, cr, bits=10, matrix="bt2020nc", full=False):
    """Y'CbCr to exact R'G'B' on the 10-bit scale, as the tool states it: limited range from the
    samples shifted to 10 bits, full range from the n-bit codes themselves."""
    kr, kb = MATRICES[matrix]
    K, kg = 10000, 10000 - kr - kb
    if full:
        m, h = (1 << bits) - 1, 1 << (bits - 1)
        l, cbn, crn = Fraction(1023 * y, m), Fraction(cb - h, m), Fraction(cr - h, m)
    else:
        scale = lambda v: min(1023, v << (10 - bits) if bits <= 10 else
                              (v + (1 << (bits - 11))) >> (bits - 10))
        y, cb, cr = scale(y), scale(cb), scale(cr)
        l, cbn, crn = Fraction(1023 * (y - 64), 876), Fraction(cb - 512, 896), Fraction(cr - 512, 896)
    r = l + Fraction(2046 * (K - kr), K) * crn
    g = l - Fraction(2046 * kb * (K - kb), K * kg) * cbn - Fraction(2046 * kr * (K - kr), K * kg) * crn
    b = l + Fraction(2046 * (K - kb), K) * cbn
    return r, g, b


def to_rgb10(y, cb, cr, bits=10, matrix="bt2020nc", full=False):
    """The R'G'B' 10-bit codes: the exact values rounded half up, clamped to 0..1023."""
    return [min(1023, max(0, half_up(v))) for v in exact_rgb(y, cb, cr, bits, matrix, full)]


def rgb48(data, w, h):
    """Pictures of raw panel codes: a list of rows of (R, G, B)."""
    n = w * h * 3
    pics = []
    for off in range(0, len(data), n * 2):
        words = struct.unpack_from("<%dH" % n, data, off)
        pics.append([[tuple(words[(r * w + x) * 3:(r * w + x) * 3 + 3]) for x in range(w)]
                     for r in range(h)])
    return pics


class Model(unittest.TestCase):
    """The panel codes of flat stripes against the model computed here from the register block
    that render used, on every kind of clip."""

    def test_stripes_through_the_model(self):
        values10 = [(64, 512, 512), (300, 512, 512), (520, 480, 560), (700, 600, 400),
                    (940, 512, 512), (820, 300, 900)]
        cases = [
            # name, values, clip options, w, h
            ("cuva-pq.mkv", values10, {}, True, 48, 16),
            ("cuva-hlg.mkv", values10, {"transfer": "arib-std-b67"}, True, 48, 16),
            ("cuva-hlg-saturated.mkv", values10, {"transfer": "arib-std-b67",
                                                  "payload": SATURATED_HLG}, True, 48, 16),
            ("hdr10.mp4", values10, {"extra": "master-display=G(13250,34500)B(7500,3000)"
                                              "R(34000,16000)WP(15635,16450)L(40000000,50)"
                                              ":max-cll=4000,400"}, False, 48, 16),
            ("odd.mkv", values10[:3], {"chroma444": True}, True, 17, 9),
            ("8bit.mkv", [(16, 128, 128), (120, 100, 160), (235, 128, 128)], {"bits": 8},
             False, 48, 16),
            ("12bit.mkv", [(256, 2048, 2048), (2100, 1900, 2300), (3760, 2048, 2048)],
             {"bits": 12}, False, 48, 16),
        ]
        for name, values, opts, cuva, w, h in cases:
            with self.subTest(name):
                bits = opts.get("bits", 10)
                pics = [(stripes444 if opts.get("chroma444") else stripes)(w, h, values, bits)] * 3
                maker = cuva_clip if cuva else make_clip
                clip = maker(name, pics, w, h, **opts)
                regs = path(name + ".regs")
                out = run("render", clip, "--peak", 600, "--format", "rgb48", "-o", "-",
                          "--registers", regs).stdout
                self.assertEqual(len(out), 3 * w * h * 6)
                with open(regs, "rb") as f:
                    blocks = registers(f.read())
                self.assertEqual(len(blocks), 3)
                content = json.loads(run("extract", clip).stdout.splitlines()[0])["content"]
                want = ("cuva-" if cuva else "") + ("hlg" if "hlg" in name else "pq")
                self.assertEqual(content, {"pq": "hdr10"}.get(want, want))
                if "payload" in opts:
                    self.assertLess(min(Block(blocks[0]).sat), 1000)
                pictures = rgb48(out, w, h)
                width = (w // len(values)) & (~0 if opts.get("chroma444") else ~1)
                hlg = "hlg" in name
                for i, pic in enumerate(pictures):
                    block = Block(blocks[i])
                    for s, v in enumerate(values):
                        expected = tuple(model(block, to_rgb10(*v, bits=bits), hlg))
                        x = min(s * width, w - 1)
                        for r in (0, h - 1):
                            self.assertEqual(pic[r][x], expected, (name, i, v))
                    self.assertTrue(all(c <= 4095 for row in pic for p in row for c in p))

    def test_noise_through_the_model(self):
        # Every pixel different (a width that leaves a tail after blocks of eight pixels): each
        # pixel's codes are the model's of its own Y'CbCr and its chroma block's.
        rng = random.Random(5)
        w, h = 62, 16
        ys = [[rng.randrange(0, 1024) for _x in range(w)] for _r in range(h)]
        cs = [[(rng.randrange(0, 1024), rng.randrange(0, 1024)) for _x in range(w // 2)]
              for _r in range(h // 2)]
        pic = ta.picture(w, h, lambda x, r: ys[r][x], lambda cx, r: cs[r][cx][0],
                         lambda cx, r: cs[r][cx][1])
        clip = make_clip("noise.mkv", [pic], w, h)
        regs = path("noise.regs")
        out = run("render", clip, "--peak", 600, "--format", "rgb48", "-o", "-", "--registers",
                  regs).stdout
        with open(regs, "rb") as f:
            block = Block(f.read())
        (got,) = rgb48(out, w, h)
        for r in range(h):
            for x in range(w):
                cb, cr = cs[r // 2][x // 2]
                self.assertEqual(got[r][x], tuple(model(block, to_rgb10(ys[r][x], cb, cr))),
                                 (x, r))

    def test_exact_halves_and_full_range_depths(self):
        # Colours whose exact R', G' or B' is a half, which rounds up, for every matrix and range
        # that has them (limited range: luma halves such as 1023 * 146 / 876 = 170.5; BT.601 full
        # range: 1.772 (Cb - 512) and 1.402 (Cr - 512) halves; the full-range BT.2020 and BT.709
        # coefficients give no exact half at any depth), and full-range samples of 8 and 12 bits,
        # scaled by 1023 / (2^n - 1) (255 is 1023, 128 is 513.5) with chroma about 2^(n-1).
        half = lambda v, bits, matrix, full: any(c.denominator == 2 for c in exact_rgb(
            *v, bits=bits, matrix=matrix, full=full))
        cases = [
            # matrix, full range, bits, values, whether each value has a half
            ("bt2020nc", False, 10, [(210, 512, 512), (502, 512, 512), (794, 512, 512)], True),
            ("bt709", False, 10, [(210, 512, 512), (502, 512, 512), (794, 512, 512)], True),
            ("bt470bg", False, 10, [(210, 512, 512), (502, 512, 512), (794, 512, 512)], True),
            ("bt470bg", True, 10, [(222, 387, 512), (351, 512, 262), (0, 962, 62),
                                   (478, 387, 512), (0, 562, 462), (7, 962, 62)], True),
            ("bt2020nc", True, 8, [(128, 128, 128), (255, 128, 128), (200, 90, 170),
                                   (60, 200, 40)], None),
            ("bt2020nc", True, 12, [(2048, 2048, 2048), (4095, 2048, 2048), (3000, 1500, 2600),
                                    (1000, 3000, 900)], None),
        ]
        for matrix, full, bits, values, halves in cases:
            name = "%s-%s-%d.mkv" % (matrix, "full" if full else "limited", bits)
            with self.subTest(name):
                if halves:
                    self.assertTrue(all(half(v, bits, matrix, full) for v in values))
                w, h = 16 * len(values), 16
                clip = make_clip(name, [stripes(w, h, values, bits)], w, h, bits=bits,
                                 matrix=matrix, full=full)
                regs = path(name + ".regs")
                out = run("render", clip, "--peak", 1000, "--format", "rgb48", "-o", "-",
                          "--registers", regs).stdout
                with open(regs, "rb") as f:
                    block = Block(f.read())
                (pic,) = rgb48(out, w, h)
                for s, v in enumerate(values):
                    want = tuple(model(block, to_rgb10(*v, bits=bits, matrix=matrix, full=full)))
                    self.assertEqual(pic[h - 1][16 * s + 7], want, v)

    def test_plain_compare_is_the_unit_gain_block(self):
        # The right half of --compare plain is the picture through unit luma gains and unit
        # saturation: the signal's light clipped at the screen's peak.
        values = [(300, 512, 512), (700, 512, 512), (900, 512, 512)]
        clip = cuva_clip("plain.mkv", [stripes(48, 16, values)], 48, 16)
        regs = path("plain.regs")
        out = run("render", clip, "--peak", 400, "--compare", "plain", "--format", "rgb48",
                  "-o", "-", "--registers", regs).stdout
        (pic,) = rgb48(out, 96, 16)
        with open(regs, "rb") as f:
            block = f.read()
        tone, plain = Block(block), Block(unit_gains(block))
        for s, v in enumerate(values):
            rgb = to_rgb10(*v)
            self.assertEqual(pic[15][s * 16], tuple(model(tone, rgb)))
            self.assertEqual(pic[15][48 + s * 16], tuple(model(plain, rgb)))
        # 900 is about 6000 nits: clipped on the plain screen.
        self.assertEqual(pic[15][48 + 32], (4095, 4095, 4095))
        self.assertLess(max(pic[15][16]), max(pic[15][48 + 16]))


class Tables(unittest.TestCase):
    def test_register_blocks_equal_frames(self):
        # Changing pictures (every payload differs), with B-frames: frame K's tables are those
        # frame gives for frame K of extract, also with --frame, --frames and --every, which
        # still run the frames before.
        pics = [ta.picture(32, 32, lambda x, r, i=i: 100 + 70 * i + ((x + r) % 16) * 8, 512, 512)
                for i in range(12)]
        plain = ta.make_clip("seq-plain.mkv", pics, 32, 32, lossless=False, extra="bframes=3")
        frames = run("analyze", plain, "--peak", 600).stdout
        clip = path("seq.mkv")
        run("inject", plain, "-", "-o", clip, stdin=frames)
        extracted = path("seq.jsonl")
        with open(extracted, "wb") as f:
            f.write(run("extract", clip, "--peak", 600).stdout)
        want = registers(run("frame", extracted, "--format", "bin").stdout)
        self.assertEqual(len(want), 12)
        self.assertGreater(len(set(want)), 6)
        for args, indices in ((["--frame", 7], [7]), (["--frames", "3:6"], [3, 4, 5]),
                              (["--every", 5], [0, 5, 10]), (["--frames", "2:", "--every", 4],
                                                             [2, 6, 10])):
            with self.subTest(args=args):
                regs = path("seq.regs")
                run("render", clip, "--peak", 600, "--format", "rgb48", "-o", os.devnull,
                    "--registers", regs, *args)
                with open(regs, "rb") as f:
                    self.assertEqual(registers(f.read()), [want[i] for i in indices])
        # A frame file's metadata onto the pictures: another screen peak in the frames gives the
        # tables frame gives for them.
        regs = path("from.regs")
        run("render", clip, "--peak", 1000, "--frames-from", extracted, "--format", "rgb48",
            "-o", os.devnull, "--registers", regs)
        with open(regs, "rb") as f:
            got = registers(f.read())
        self.assertEqual(got, registers(run("frame", extracted, "--peak", 1000, "--format",
                                            "bin").stdout))
        self.assertNotEqual(got, want)


def png_chunks(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    off, chunks = 8, []
    while off < len(data):
        n = struct.unpack(">I", data[off:off + 4])[0]
        kind = data[off + 4:off + 8]
        body = data[off + 8:off + 8 + n]
        crc = struct.unpack(">I", data[off + 8 + n:off + 12 + n])[0]
        assert zlib.crc32(kind + body) == crc, kind
        chunks.append((kind, body))
        off += 12 + n
    return chunks


def probe(path, *entries):
    out = subprocess.run(["ffprobe", "-v", "error"] + list(entries) + ["-of", "json", path],
                         check=True, capture_output=True).stdout
    return json.loads(out)


class Outputs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        pics = [ta.picture(40, 24, lambda x, r, i=i: 200 + 30 * i + x * 16, 512, 512)
                for i in range(6)]
        cls.clip = cuva_clip("out.mkv", pics, 40, 24)

    def test_png_pictures(self):
        one = path("one.png")
        run("render", self.clip, "--peak", 600, "--frame", 2, "-o", one)
        s = probe(one, "-show_entries", "stream=width,height,pix_fmt")["streams"][0]
        self.assertEqual((s["width"], s["height"], s["pix_fmt"]), (40, 24, "rgb24"))
        # Several pictures: a folder, one file each, named by index and time.
        folder = path("stills")
        run("render", self.clip, "--peak", 600, "--every", 2, "-o", folder)
        self.assertEqual(sorted(os.listdir(folder)),
                         ["frame-000000-0.000s.png", "frame-000002-0.080s.png",
                          "frame-000004-0.160s.png"])
        # 16 bits, tagged BT.2020 and PQ; side by side with labels, twice as wide.
        sixteen = path("16.png")
        run("render", self.clip, "--peak", 600, "--frame", 0, "--format", "png16",
            "--compare", "static", "-o", sixteen)
        with open(sixteen, "rb") as f:
            chunks = png_chunks(f.read())
        self.assertEqual(chunks[1], (b"cICP", bytes([9, 16, 0, 1])))
        width, height, depth = struct.unpack(">IIB", chunks[0][1][:9])
        self.assertEqual((width, height, depth), (80, 24, 16))

    def test_video_keeps_frames_and_timestamps(self):
        for name in ("v.mkv", "v.mp4"):
            with self.subTest(name):
                out = path(name)
                run("render", self.clip, "--peak", 600, "-o", out, "--false-color")
                s = probe(out, "-count_frames", "-show_entries",
                          "stream=codec_name,nb_read_frames,color_transfer,width,height")
                s = s["streams"][0]
                self.assertEqual((s["nb_read_frames"], s["width"], s["height"],
                                  s["color_transfer"]), ("6", 40, 24, "bt709"))
                self.assertIn(s["codec_name"], ("h264", "hevc"))
                pts = [float(f["pts_time"]) for f in probe(
                    out, "-show_entries", "frame=pts_time")["frames"]]
                self.assertEqual([round(t * 25) for t in pts], list(range(6)))

    def test_stats_columns(self):
        for name, parse in (("s.csv", lambda t: [dict(zip(t.splitlines()[0].split(","),
                                                           l.split(",")))
                                                  for l in t.splitlines()[1:]]),
                            ("s.jsonl", lambda t: [json.loads(l) for l in t.splitlines()])):
            with self.subTest(name):
                out = path(name)
                run("render", self.clip, "--peak", 600, "--format", "rgb48", "-o", os.devnull,
                    "--stats", out, "--frames", "1:4")
                with open(out) as f:
                    rows = parse(f.read())
                self.assertEqual([int(r["index"]) for r in rows], [1, 2, 3])
                for r in rows:
                    for key in ("pts", "outMaxNits", "outAverageNits", "clippedShare",
                                "darkenedShare"):
                        self.assertIn(key, r)
                    self.assertLessEqual(float(r["outAverageNits"]), float(r["outMaxNits"]))
                    self.assertLessEqual(float(r["outMaxNits"]), 600.001)
                    self.assertTrue(0 <= float(r["clippedShare"]) <= 1)

    def test_stats_against_the_model(self):
        # Four stripes from about 5 to 6000 nits on a 300-nit screen: the figures computed here
        # from the model's codes of each stripe, tone mapped and on the plain screen.
        values = [(300, 512, 512), (520, 512, 512), (760, 512, 512), (900, 512, 512)]
        clip = cuva_clip("shares.mkv", [stripes(32, 16, values)], 32, 16)
        out, regs = path("shares.jsonl"), path("shares.regs")
        run("render", clip, "--peak", 300, "--format", "rgb48", "-o", os.devnull, "--stats", out,
            "--registers", regs)
        with open(out) as f:
            (row,) = [json.loads(l) for l in f]
        with open(regs, "rb") as f:
            block = f.read()
        tone, plain = Block(block), Block(unit_gains(block))
        nits = lambda d: 300 * (0.2627 * (d[0] / 4095) ** 2.2 + 0.6780 * (d[1] / 4095) ** 2.2 +
                                0.0593 * (d[2] / 4095) ** 2.2)
        # The lowest grey the panel shows at its maximum (the model is monotone in the level).
        lo, hi = 0, 1023
        while lo < hi:
            mid = (lo + hi) // 2
            lo, hi = (lo, mid) if max(model(tone, [mid] * 3)) >= 4095 else (mid + 1, hi)
        lum, clipped, darkened = [], 0, 0
        for v in values:
            rgb = to_rgb10(*v)
            d = model(tone, rgb)
            lum.append(nits(d))
            signal = 10000 * pq_eotf(max(rgb) / 1023)
            clipped += max(d) == 4095 and signal > 300 and max(rgb) > lo
            darkened += nits(d) < 0.5 * nits(model(plain, rgb))
        self.assertAlmostEqual(row["outMaxNits"], max(lum), places=3)
        self.assertAlmostEqual(row["outAverageNits"], sum(lum) / 4, places=3)
        self.assertEqual(row["clippedShare"], clipped / 4)
        self.assertEqual(row["darkenedShare"], darkened / 4)
        # This clip's brightest stripe lies beyond the level where the curve reaches the peak.
        self.assertEqual(clipped, 1)


def on_terminal(args):
    """Runs the tool with standard error on a pseudo-terminal; returns what it wrote there."""
    pid, fd = pty.fork()
    if pid == 0:
        os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
        os.execv(tt.TOOL, [tt.TOOL] + [str(a) for a in args])
    out = b""
    while True:
        try:
            data = os.read(fd, 4096)
        except OSError:
            break
        if not data:
            break
        out += data
    _, status = os.waitpid(pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0, out
    return out.decode(errors="replace")


class Progress(unittest.TestCase):
    def test_total_and_time_left_on_a_terminal(self):
        # A long frame --repeat run: once the first pass has counted the frames, the line gives
        # the total of every pass and the time left; the line is cleared at the end.
        lines = "\n".join(json.dumps({"name": str(i), "content": "hdr10"}) for i in range(200))
        seq = path("progress.jsonl")
        with open(seq, "w") as f:
            f.write(lines + "\n")
        text = on_terminal(["frame", seq, "--format", "summary", "--repeat", 4000, "-o",
                            os.devnull])
        shown = [l for l in text.split("\r") if "left" in l]
        self.assertTrue(shown, text[-300:])
        self.assertRegex(shown[-1], r"^frame: \d+ of %d frames \(\d+%%\), \d+:\d\d left" %
                         (200 * (1 + 2 * 4000 + 1 + 1)))
        self.assertTrue(text.endswith("\r\x1b[K"), text[-40:])
        # Not on a pipe.
        p = run("frame", seq, "--format", "summary", "--repeat", 50, "-o", os.devnull)
        self.assertEqual(p.stderr, b"")


class Errors(unittest.TestCase):
    def test_one_line_errors(self):
        clip = make_clip("e.mkv", [ta.flat(32, 32, 500)] * 3, 32, 32)
        unsaid = make_clip("unsaid.mkv", [ta.flat(32, 32, 500)], 32, 32, transfer="")
        two = path("two.jsonl")
        with open(two, "wb") as f:
            f.write(b"\n".join(run("extract", clip).stdout.splitlines()[:2]) + b"\n")
        out = path("e.png")
        cases = [
            (["render", clip, "--peak", 600, "--frame", 3, "-o", out], "frame 3 is past the end"),
            (["render", unsaid, "--peak", 600, "--frame", 0, "-o", out], "--transfer"),
            (["render", clip, "--peak", 600, "--frames-from", two, "-o", path("e")],
             "2 frame(s), but"),
            (["render", clip, "--peak", 600, "-o", path("missing/x.png"), "--frame", 0],
             "missing"),
        ]
        for args, fragment in cases:
            with self.subTest(args=args[3:]):
                expect_error(self, args, fragment)
                self.assertFalse(os.path.exists(out))
        # Usage errors: status 2.
        for args in (["--compare", "abc"], ["--frame", 1, "--frames", "1:2"],
                     ["--false-color", "--format", "rgb48"], ["-o", clip, "--format", "rgb48"]):
            with self.subTest(args=args):
                p = run("render", clip, "--peak", 600, *args, ok=False)
                self.assertEqual(p.returncode, 2, p.stderr)
                self.assertEqual(p.stderr.decode().count("\n"), 1)
        self.assertGreater(os.path.getsize(clip), 0)


def main():
    global WORK
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    tool, group = sys.argv[1], sys.argv[2]
    tt.TOOL = ta.TOOL = tool
    encoders = ""
    if shutil.which("ffmpeg"):
        encoders = subprocess.run(["ffmpeg", "-hide_banner", "-encoders"], capture_output=True,
                                  text=True).stdout
    if "libx265" not in encoders:
        print("skipped: the tests need ffmpeg with the libx265 encoder (scripts/setup.sh installs "
              "the Debian ffmpeg package)")
        return 77
    classes = {"model": Model, "tables": Tables, "outputs": Outputs, "errors": Errors,
               "progress": Progress}
    with tempfile.TemporaryDirectory() as work:
        WORK = ta.WORK = work
        suite = unittest.TestLoader().loadTestsFromTestCase(classes[group])
        result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
