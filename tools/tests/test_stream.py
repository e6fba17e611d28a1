#!/usr/bin/env python3
"""Tests of tavrel extract, inject and remove on clips the tests make with ffmpeg and libx265.

Usage: test_stream.py TAVREL_BINARY SOURCE_DIR GROUP
GROUP is one of extract, inject, remove, damage. Exits with 77 (skipped) when ffmpeg, ffprobe or
its libx265 encoder is missing.

The clip: 12 pictures with B-frames and two IDR pictures, so that decode order and presentation
order differ and the picture order count restarts. Presentation order comes from the timestamps
libx265 wrote into a Matroska file, independently of the tool. The tests' own writer puts a
different CUVA payload into every picture of the raw stream (some next to other SEI messages in
one NAL unit, some behind a foreign T.35 message), and ffmpeg's setts filter gives the MP4 and
Matroska forms of it the encoder's timestamps.
"""
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_tool as tt  # noqa: E402
from test_tool import run  # noqa: E402

TOOL = None
SOURCE = None
WORK = None
PICTURES = 12
FPS = 25
MAX_CLL, MAX_FALL, MASTERING_NITS = 1000, 400, 1000


def sh(*args):
    p = subprocess.run([str(a) for a in args], capture_output=True)
    if p.returncode != 0:
        raise AssertionError("%s: exit %d: %s" % (" ".join(map(str, args)), p.returncode,
                                                 p.stderr.decode()[-2000:]))
    return p.stdout


def extract(path, *extra):
    return [json.loads(line) for line in run("extract", path, *extra).stdout.splitlines()]


# --- The tests' writer: CUVA payloads, SEI messages, NAL units, Annex B ---------------------------

def stats_payload(values):
    """A statistics-only CUVA payload: start code 01, four 12-bit statistics, tone_mapping_mode 0,
    color_saturation_mapping_flag 0, zero padding."""
    bits = "00000001" + "".join(format(v, "012b") for v in values) + "00"
    bits += "0" * (-len(bits) % 8)
    return bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))


def payload_for(i):
    """Payload of the picture shown i-th. Even pictures are mostly zero bytes, so that their SEI
    needs emulation prevention; odd ones count up."""
    if i % 2 == 0:
        return stats_payload((0, 0, 0, i))
    return stats_payload((i, 100 + i, 200 + i, 4000 - i))


def sample_payload():
    with open(os.path.join(SOURCE, "tools", "tests", "data", "two-sets.payload.hex")) as f:
        return bytes.fromhex(f.read())


def escape(rbsp):
    out, zeros = bytearray(), 0
    for b in rbsp:
        if zeros >= 2 and b <= 3:
            out.append(3)
            zeros = 0
        out.append(b)
        zeros = zeros + 1 if b == 0 else 0
    return bytes(out)


def sei_message(kind, payload):
    head = bytearray()
    for v in (kind, len(payload)):
        while v >= 255:
            head.append(255)
            v -= 255
        head.append(v)
    return bytes(head) + payload


def cuva_message(payload):
    return sei_message(4, bytes([0x26, 0x00, 0x04, 0x00, 0x05]) + payload)


FOREIGN_T35 = sei_message(4, bytes([0xB5, 0x00, 0x3C, 0x00, 0x01, 0x04, 0x01, 0x40]))
UNREGISTERED = sei_message(5, bytes(range(16)) + b"tavrel test")


def sei_nal(messages, suffix=False):
    return bytes([(40 if suffix else 39) << 1, 1]) + escape(b"".join(messages) + b"\x80")


def split_nals(data):
    """(prefix, nal) pairs: prefix holds the zero bytes and the start code before the unit."""
    starts = [m.start() for m in re.finditer(b"\x00\x00\x01", data)]
    units, pos = [], 0
    for k, s in enumerate(starts):
        end = starts[k + 1] if k + 1 < len(starts) else len(data)
        body = data[s + 3:end].rstrip(b"\x00") if k + 1 < len(starts) else data[s + 3:]
        units.append((data[pos:s + 3], body))
        pos = s + 3 + len(body)
    return units


def nal_type(nal):
    return (nal[0] >> 1) & 0x3F


def access_units(data):
    """Lists of (prefix, nal), one per picture, in decode order."""
    aus, cur, vcl = [], [], False
    for prefix, nal in split_nals(data):
        t = nal_type(nal)
        first = t < 32 and nal[2] & 0x80
        if vcl and (first or 32 <= t <= 35 or t == 39):
            aus.append(cur)
            cur, vcl = [], False
        cur.append((prefix, nal))
        vcl = vcl or t < 32
    aus.append(cur)
    return aus


def with_sei(aus, ranks, cuva=True):
    """The stream with SEI units before each picture's first slice; with cuva=False the same
    stream without the CUVA messages (what remove must give back)."""
    out = bytearray()
    for k, au in enumerate(aus):
        r = ranks[k]
        c = [cuva_message(payload_for(r))] if cuva else []
        placed = False
        for prefix, nal in au:
            if nal_type(nal) < 32 and not placed:
                placed = True
                if r % 3 == 0:  # the CUVA message shares its unit with two others
                    units = [sei_nal([FOREIGN_T35] + c + [UNREGISTERED])]
                elif r % 3 == 1:  # a unit of its own behind a foreign T.35 unit
                    units = [sei_nal([FOREIGN_T35])] + ([sei_nal(c)] if c else [])
                else:
                    units = [sei_nal(c)] if c else []
                for u in units:
                    out += b"\x00\x00\x00\x01" + u
            out += prefix + nal
    return bytes(out)


def setts_expr(ranks):
    expr = str(ranks[-1])
    for k in range(len(ranks) - 2, -1, -1):
        expr = "if(eq(N\\,%d)\\,%d\\,%s)" % (k, ranks[k], expr)
    return expr


def to_container(hevc, out, ranks):
    """The raw stream in a container with the encoder's presentation timestamps."""
    sh("ffmpeg", "-v", "error", "-y", "-r", FPS, "-i", hevc, "-c", "copy", "-bsf:v",
       "setts=pts=%s:dts=N-3" % setts_expr(ranks), out)


def annexb_of(container, out):
    sh("ffmpeg", "-v", "error", "-y", "-i", container, "-c", "copy", "-bsf:v", "hevc_mp4toannexb",
       "-f", "hevc", out)
    with open(out, "rb") as f:
        return f.read()


def packet_count(path):
    return len(json.loads(sh("ffprobe", "-v", "error", "-select_streams", "v", "-show_packets",
                             "-of", "json", path))["packets"])


def missing_encoder():
    """Why the clips cannot be made (ffmpeg, ffprobe or libx265 is missing), or None."""
    for exe in ("ffmpeg", "ffprobe"):
        if shutil.which(exe) is None:
            return "skipped: %s is not installed (scripts/setup.sh installs it)" % exe
    if b"libx265" not in subprocess.run(["ffmpeg", "-hide_banner", "-encoders"],
                                        capture_output=True).stdout:
        return "skipped: ffmpeg has no libx265 encoder"
    return None


def make_clips():
    w = lambda name: os.path.join(WORK, name)
    x265 = ("bframes=3:b-adapt=0:keyint=6:min-keyint=6:scenecut=0:open-gop=0:log-level=error:"
            "colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc:"
            "master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(%d,1):"
            "max-cll=%d,%d:hdr10=1:repeat-headers=1" % (MASTERING_NITS * 10000, MAX_CLL, MAX_FALL))
    sh("ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x64:rate=%d" % FPS,
       "-frames:v", PICTURES, "-pix_fmt", "yuv420p10le", "-c:v", "libx265", "-x265-params", x265,
       w("encoded.mkv"))
    pts = [p["pts"] for p in json.loads(sh("ffprobe", "-v", "error", "-show_packets", "-of",
                                           "json", w("encoded.mkv")))["packets"]]
    ranks = [sorted(pts).index(p) for p in pts]
    assert ranks != sorted(ranks), "the encoder made no B-frames"
    plain = annexb_of(w("encoded.mkv"), w("plain.hevc"))
    aus = access_units(plain)
    assert len(aus) == PICTURES
    for name, data in (("cuva.hevc", with_sei(aus, ranks)),
                       ("stripped.hevc", with_sei(aus, ranks, cuva=False))):
        with open(w(name), "wb") as f:
            f.write(data)
    for ext in ("mkv", "mp4"):
        to_container(w("cuva.hevc"), w("cuva." + ext), ranks)
        to_container(w("plain.hevc"), w("plain." + ext), ranks)
        to_container(w("stripped.hevc"), w("stripped." + ext), ranks)
    sh("ffmpeg", "-v", "error", "-y", "-i", w("cuva.mkv"), "-c", "copy", w("cuva.ts"))
    return ranks


def clip(name):
    return os.path.join(WORK, name)


FORMS = ("cuva.hevc", "cuva.mkv", "cuva.mp4")
EXPECTED_STATIC = {"metadataFlag": 1, "masteringFlag": 1, "contentLightFlag": 1,
                   "maxMasteringLum": MASTERING_NITS, "maxCll": MAX_CLL, "maxFall": MAX_FALL,
                   # the x265 parameters' G, B, R and WP in units of 0.00002, L's 1 in 0.0001 nits
                   "minMasteringLum": 0.0001,
                   "masteringPrimaries": {"red": [0.68, 0.32], "green": [0.265, 0.69],
                                          "blue": [0.15, 0.06]},
                   "whitePoint": [0.3127, 0.329]}


def hexes(frames):
    return [bytes.fromhex(f["dynamic"]["hex"]) if "dynamic" in f else None for f in frames]


class Extract(unittest.TestCase):
    def test_every_payload_in_presentation_order(self):
        want = [payload_for(i) for i in range(PICTURES)]
        for form in FORMS:
            with self.subTest(form=form):
                frames = extract(clip(form), "--peak", 600)
                self.assertEqual(hexes(frames), want)
                for i, f in enumerate(frames):
                    self.assertEqual(f["name"], str(i))
                    self.assertEqual(f["content"], "cuva-pq")
                    self.assertEqual(f["screen"], {"peak": 600})
                    self.assertEqual(f["static"], EXPECTED_STATIC)
                    # The raw stream's times come from its VUI frame rate; the containers' from
                    # their timestamps, which ffmpeg's remux of the test clip scales on its own.
                    if form.endswith(".hevc"):
                        self.assertAlmostEqual(f["pts"], i / FPS, places=9)
                pts = [f["pts"] for f in frames]
                self.assertEqual(pts, sorted(set(pts)))

    def test_output_is_compact_json(self):
        # One frame per line with no spaces, and the array form indented by two; other tools
        # read these bytes, so the writer must not drift from the plain serialisation.
        compact = lambda f: json.dumps(f, separators=(",", ":"), ensure_ascii=False)
        for args in (["--peak", 600.5], []):
            with self.subTest(args=args):
                text = run("extract", clip("cuva.mkv"), *args).stdout.decode()
                lines = text.splitlines()
                self.assertEqual(len(lines), PICTURES)
                self.assertEqual(text, "".join(compact(json.loads(l)) + "\n" for l in lines))
                array = run("extract", clip("cuva.hevc"), "--format", "json", *args).stdout
                frames = json.loads(array)
                self.assertEqual(array.decode(), "[\n  " + ",\n  ".join(map(compact, frames)) +
                                 "\n]\n")

    def test_mpeg_ts(self):
        self.assertEqual(hexes(extract(clip("cuva.ts"))), [payload_for(i) for i in range(PICTURES)])

    def test_hlg_clip(self):
        # The transfer characteristics choose cuva-hlg and hlg.
        sh("ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x64:rate=25",
           "-frames:v", 3, "-pix_fmt", "yuv420p10le", "-c:v", "libx265", "-x265-params",
           "log-level=error:colorprim=bt2020:transfer=arib-std-b67:colormatrix=bt2020nc",
           clip("hlg.mkv"))
        self.assertEqual({f["content"] for f in extract(clip("hlg.mkv"))}, {"hlg"})
        with open(clip("hlg.jsonl"), "w") as f:
            f.write(json.dumps({"content": "cuva-hlg", "dynamic": {"hex": payload_for(1).hex()}}))
        run("inject", clip("hlg.mkv"), clip("hlg.jsonl"), "-o", clip("hlg-cuva.mkv"),
            "--repeat-last")
        frames = extract(clip("hlg-cuva.mkv"))
        self.assertEqual({f["content"] for f in frames}, {"cuva-hlg"})
        self.assertEqual(hexes(frames), [payload_for(1)] * 3)

    def test_clip_without_cuva_and_array_format(self):
        for form in ("plain.hevc", "plain.mkv"):
            with self.subTest(form=form):
                frames = json.loads(run("extract", clip(form), "--format", "json").stdout)
                self.assertEqual(len(frames), PICTURES)
                self.assertEqual({f["content"] for f in frames}, {"hdr10"})
                self.assertFalse(any("dynamic" in f or "screen" in f for f in frames))

    def test_sample_stream_and_output_file(self):
        out = clip("sample.jsonl")
        run("extract", os.path.join(SOURCE, "tools", "tests", "data", "two-sets.hevc"),
            "-o", out)
        with open(out) as f:
            frames = [json.loads(line) for line in f]
        self.assertEqual(hexes(frames), [sample_payload()] * 3)
        self.assertEqual([n for n in os.listdir(WORK) if ".part-" in n], [])

    def test_frames_run_through_the_library(self):
        frames = run("extract", clip("cuva.mkv"), "--peak", 1000).stdout
        out = json.loads(run("frame", "-", "--format", "json", stdin=frames).stdout.splitlines()[0])
        self.assertEqual(out["status"], 0)
        self.assertEqual(out["name"], "0")
        self.assertIn("pts", out)

    def test_refused_payload_is_written_with_a_warning(self):
        aus = access_units(open(clip("plain.hevc"), "rb").read())
        bad = bytearray()
        for k, au in enumerate(aus):
            for i, (prefix, nal) in enumerate(au):
                if i == len(au) - 1 and k == 0:
                    pass
                if nal_type(nal) < 32 and nal[2] & 0x80:
                    payload = b"\x02\x11" if k == 0 else stats_payload((1, 2, 3, 4))[:3]
                    bad += b"\x00\x00\x01" + sei_nal([cuva_message(payload)])
                bad += prefix + nal
        with open(clip("refused.hevc"), "wb") as f:
            f.write(bad)
        p = run("extract", clip("refused.hevc"), ok=False)
        self.assertEqual(p.returncode, 0)
        self.assertEqual(len(p.stdout.splitlines()), PICTURES)
        err = p.stderr.decode().splitlines()
        self.assertEqual(len(err), PICTURES, err)
        self.assertTrue(any("wrong start code 02" in e for e in err), err)
        self.assertTrue(all(e.startswith("tavrel: warning: ") and ": frame " in e for e in err))
        self.assertTrue(any("shorter than its syntax" in e for e in err), err)


class Inject(unittest.TestCase):
    def test_inject_of_extract_is_the_identity(self):
        for form in FORMS:
            with self.subTest(form=form):
                frames = run("extract", clip(form)).stdout
                with open(clip("frames.jsonl"), "wb") as f:
                    f.write(frames)
                out = clip("again." + form.split(".")[1])
                run("inject", clip(form), clip("frames.jsonl"), "-o", out)
                self.assertEqual(run("extract", out).stdout, frames)
                if form.endswith(".hevc"):
                    self.assertEqual(open(out, "rb").read(), open(clip(form), "rb").read())

    def test_new_payloads_land_on_their_pictures(self):
        # Into the clips without CUVA and over the existing messages, as hex and as elements.
        payloads = [stats_payload((i, 2 * i, 3 * i, 4095 - i)) for i in range(PICTURES)]
        frames = [{"content": "cuva-pq", "dynamic": {"hex": p.hex()}} for p in payloads]
        frames[5] = {"content": "cuva-pq", "dynamic": {"elements": json.loads(
            run("decode", sample_payload().hex()).stdout)["elements"]}}
        payloads[5] = sample_payload()
        # 300 bytes, mostly zero: size bytes with the 0xFF extension and emulation prevention.
        payloads[7] = sample_payload() + bytes(250)
        frames[7] = {"content": "cuva-pq", "dynamic": {"hex": payloads[7].hex()}}
        with open(clip("new.jsonl"), "w") as f:
            f.write("".join(json.dumps(x) + "\n" for x in frames))
        for form in ("plain.hevc", "plain.mkv", "plain.mp4", "cuva.hevc", "cuva.mkv"):
            with self.subTest(form=form):
                out = clip("new." + form.split(".")[1])
                run("inject", clip(form), clip("new.jsonl"), "-o", out)
                self.assertEqual(hexes(extract(out)), payloads)
                if not form.endswith(".hevc"):
                    self.assertEqual(packet_count(out), PICTURES)

    def test_frame_count_must_match_unless_repeat_last(self):
        two = "".join(json.dumps({"content": "cuva-pq", "dynamic": {"hex": payload_for(i).hex()}})
                      + "\n" for i in range(2))
        with open(clip("two.jsonl"), "w") as f:
            f.write(two)
        out = clip("short.hevc")
        p = run("inject", clip("plain.hevc"), clip("two.jsonl"), "-o", out, ok=False)
        self.assertEqual(p.returncode, 1)
        err = p.stderr.decode()
        self.assertEqual(err.count("\n"), 1, err)
        self.assertIn("2 frames", err)
        self.assertIn("%d pictures" % PICTURES, err)
        self.assertFalse(os.path.exists(out))
        run("inject", clip("plain.hevc"), clip("two.jsonl"), "-o", out, "--repeat-last")
        self.assertEqual(hexes(extract(out)), [payload_for(0)] + [payload_for(1)] * (PICTURES - 1))


class Remove(unittest.TestCase):
    def test_remove_strips_cuva_and_nothing_else(self):
        out = clip("removed.hevc")
        run("remove", clip("cuva.hevc"), "-o", out)
        self.assertEqual(open(out, "rb").read(), open(clip("stripped.hevc"), "rb").read())
        run("remove", clip("plain.hevc"), "-o", out)
        self.assertEqual(open(out, "rb").read(), open(clip("plain.hevc"), "rb").read())

    def test_remove_in_containers(self):
        for ext in ("mkv", "mp4"):
            with self.subTest(ext=ext):
                out = clip("removed." + ext)
                run("remove", clip("cuva." + ext), "-o", out)
                self.assertEqual(packet_count(out), PICTURES)
                self.assertFalse(any("dynamic" in f for f in extract(out)))
                self.assertEqual(annexb_of(out, clip("r.hevc")),
                                 annexb_of(clip("stripped." + ext), clip("s.hevc")))


def expect_error(test, args, fragment):
    p = run(*args, ok=False)
    err = p.stderr.decode()
    test.assertEqual(p.returncode, 1, err)
    test.assertEqual(err.count("\n"), 1, err)
    test.assertTrue(err.startswith("tavrel: error: "), err)
    test.assertIn(fragment, err)
    return p


class Damage(unittest.TestCase):
    def test_not_a_clip(self):
        with open(clip("frames.json"), "w") as f:
            f.write('{"content": "hdr10"}')
        with open(clip("noise.bin"), "wb") as f:
            f.write(bytes(range(7, 250)) * 3)
        sh("ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x64:rate=25",
           "-frames:v", 2, "-c:v", "mpeg4", clip("other.mkv"))
        open(clip("empty.hevc"), "w").close()
        for path, fragment in ((clip("frames.json"), "not a video file"),
                               (clip("noise.bin"), "not a video file"),
                               (clip("empty.hevc"), "empty file"),
                               (clip("missing.hevc"), "cannot read %s: No such file"),
                               (WORK, "cannot read %s: is a directory"),
                               ("/dev/zero", "cannot read %s: not a regular file"),
                               (clip("other.mkv"), "no HEVC video stream")):
            with self.subTest(path=path):
                expect_error(self, ["extract", path], path)
                expect_error(self, ["extract", path], fragment.replace("%s", path))
                expect_error(self, ["inject", path, clip("frames.json"), "-o", clip("x.mkv")],
                             path)
        expect_error(self, ["remove", clip("other.mkv"), "-o", clip("x.mkv")], "no HEVC")
        self.assertFalse(os.path.exists(clip("x.mkv")))

    def test_output_failures(self):
        with open("/dev/full", "wb") as full:
            p = subprocess.run([TOOL, "extract", clip("cuva.mkv")], stdout=full,
                               stderr=subprocess.PIPE)
        self.assertEqual((p.returncode, p.stderr.decode()),
                         (1, "tavrel: error: cannot write standard output: No space left on "
                             "device\n"))
        r, w = os.pipe()
        os.close(r)
        p = subprocess.run([TOOL, "extract", clip("cuva.mkv")], stdout=w, stderr=subprocess.PIPE)
        os.close(w)
        self.assertEqual((p.returncode, p.stderr), (1, b""))
        for args in (["extract", clip("cuva.hevc"), "-o", WORK],
                     ["remove", clip("cuva.hevc"), "-o", WORK]):
            with self.subTest(args=args):
                expect_error(self, args, "cannot write %s: is a directory" % WORK)
        # A clip is renamed over its destination when complete: a pipe or device stays as it is.
        fifo = clip("out.fifo")
        if not os.path.exists(fifo):
            os.mkfifo(fifo)
        run("extract", clip("cuva.mkv"), "-o", clip("out.jsonl"))
        for args in (["remove", clip("cuva.hevc"), "-o", fifo],
                     ["inject", clip("cuva.mkv"), clip("out.jsonl"), "-o", fifo]):
            with self.subTest(args=args):
                expect_error(self, args, "cannot write %s: not a regular file" % fifo)
                self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))

    def test_truncated_and_corrupted_streams_never_crash(self):
        data = open(clip("cuva.hevc"), "rb").read()
        sei_at = [m.start() for m in re.finditer(b"\x00\x00\x00\x01\x4e\x01", data)]
        cases = {
            "cut inside the last SEI": data[:sei_at[-1] + 9],
            "cut inside a slice": data[:len(data) - 40],
            "cut after the parameter sets": data[:sei_at[0]],
            "SEI size running past its unit": data[:sei_at[3] + 7] + b"\xF0" + data[sei_at[3] + 8:],
            "no picture parameter set": b"".join(
                p + n for p, n in split_nals(data) if nal_type(n) != 34),
        }
        for name, bad in cases.items():
            with self.subTest(case=name):
                path = clip("bad.hevc")
                with open(path, "wb") as f:
                    f.write(bad)
                out = clip("bad.jsonl")
                p = run("extract", path, "-o", out, ok=False)
                err = p.stderr.decode()
                self.assertIn(p.returncode, (0, 1), err)
                if p.returncode == 1:
                    self.assertEqual(err.count("\n"), 1, err)
                    self.assertIn(path, err)
                    self.assertFalse(os.path.exists(out))
                else:
                    self.assertTrue(all(": frame " in e for e in err.splitlines()), err)
                    os.remove(out)
        # The last case: slices that name a parameter set the stream never sent.
        expect_error(self, ["extract", clip("bad.hevc")], "picture parameter set")

    def test_truncated_containers(self):
        # MP4 keeps its index at the end; Matroska's demuxer notices the missing clusters.
        for form, fraction in (("cuva.mp4", 0.9), ("cuva.mkv", 0.6)):
            with self.subTest(form=form):
                data = open(clip(form), "rb").read()
                cut = clip("cut." + form.split(".")[1])
                with open(cut, "wb") as f:
                    f.write(data[:int(len(data) * fraction)])
                expect_error(self, ["extract", cut, "-o", clip("cut.jsonl")], "truncated")
                self.assertFalse(os.path.exists(clip("cut.jsonl")))
                out = clip("y." + form.split(".")[1])
                expect_error(self, ["remove", cut, "-o", out], cut)
                self.assertFalse(os.path.exists(out))


def main():
    global TOOL, SOURCE, WORK
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    TOOL, SOURCE, group = sys.argv[1], sys.argv[2], sys.argv[3]
    tt.TOOL = TOOL
    skipped = missing_encoder()
    if skipped:
        print(skipped)
        return 77
    classes = {"extract": Extract, "inject": Inject, "remove": Remove, "damage": Damage}
    with tempfile.TemporaryDirectory() as work:
        WORK = work
        make_clips()
        suite = unittest.defaultTestLoader.loadTestsFromTestCase(classes[group])
        result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
