#!/usr/bin/env python3
"""decode --format ffprobe and import-ffprobe against what ffprobe (FFmpeg 5.1) itself prints for
clips made here with ffmpeg and libx265.

Usage: test_ffprobe.py TAVREL_BINARY SOURCE_DIR GROUP
GROUP is one of decode, import, pts, analyzed, errors. Exits with 77 (skipped) when ffmpeg, ffprobe
or its libx265 encoder is missing.

Payloads are made from elements by `tavrel encode` and put into the pictures of a raw HEVC stream
by the tests' own SEI writer (test_stream.py), one payload per picture; the encoder makes no
B-frames there, so picture k of the listing carries payload k. ffprobe -show_frames reads them
with FFmpeg's own reader of the metadata, and its listing, in both forms, is what every
comparison here is made against.
"""
import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_stream as ts  # noqa: E402
import test_tool as tt  # noqa: E402
from test_tool import expect_error, run  # noqa: E402

WORK = None
sh = ts.sh


def seg(mode, mb=None, th=(300, 200, 150), strength=140):
    s = {"P3Spline_TH_mode": mode, "P3Spline_TH1": th[0], "P3Spline_TH2": th[1],
         "P3Spline_TH3": th[2], "P3Spline_Strength": strength}
    if mode in (0, 2):
        s["P3Spline_TH_MB"] = mb
    return s


def pset(target, segments=None, base=True, deltamode=0, delta=33):
    s = {"targeted_system_display_maximum_luminance": target, "Base_flag": int(base)}
    if base:
        s.update({"mp": 9000, "mm": 24, "ma": 700, "mb": 50, "mn": 10, "K1": 1, "K2": 0, "K3": 3,
                  "Deltamode": deltamode, "Delta": delta})
    s["P3Spline_flag"] = int(bool(segments))
    if segments:
        s["segments"] = segments
    return s


def elements(sets=None, gains=None, stats=(291, 1110, 1929, 2748)):
    e = dict(zip(("minimum_maxrgb", "average_maxrgb", "variance_maxrgb", "maximum_maxrgb"), stats))
    e.update({"system_start_code": 1, "tone_mapping_mode": int(bool(sets))})
    if sets:
        e["parameter_sets"] = sets
    e["color_saturation_mapping_flag"] = int(gains is not None)
    if gains is not None:
        e["color_saturation_gain"] = gains
    return e


A, B = (300, 200, 150), (2500, 300, 400)
# name: (elements, None where FFmpeg reads as the syntax does, else the key of ffprobe's first line
# that differs: where its reading parts from the syntax)
CASES = {
    "statistics only": (elements(), None),
    "no tone mapping, three gains": (elements(gains=[128, 4, 200]), None),
    "no tone mapping, gain count 0": (elements(gains=[], stats=(0, 0, 0, 4095)), None),
    "one set without splines, seven gains":
        (elements([pset(3079, deltamode=2)], [0, 1, 2, 64, 128, 200, 255]), None),
    "TH mode 0": (elements([pset(3079, [seg(0, 167)], deltamode=2)]), None),
    "TH mode 1": (elements([pset(2080, [seg(1, th=B)], deltamode=6, delta=0)], [64]), None),
    "TH mode 2": (elements([pset(4095, [seg(2, 0)], deltamode=6, delta=9)], []), None),
    "TH mode 3": (elements([pset(0, [seg(3, strength=255)], deltamode=7, delta=127)]), None),
    "two sets": (elements([pset(3079, [seg(3)], deltamode=2),
                           pset(2080, [seg(2, 17, B)], deltamode=5)], [128, 9]), None),
    "two sets, the first without splines":
        (elements([pset(3079), pset(1000, [seg(1)])]), None),
    # FFmpeg keeps the last segment of a set; the set's one TH_enable_MB is the last one coded.
    "two segments, modes 0 and 2": (elements([pset(3079, [seg(0, 167, A), seg(2, 85, B)])]),
                                    "3Spline_TH_enable_MB"),
    "two segments, modes 2 and 1": (elements([pset(3079, [seg(2, 7, A), seg(1, th=B)])], [3]),
                                    "3Spline_TH_enable"),
    "two segments, modes 1 and 3": (elements([pset(3079, [seg(1, th=A), seg(3, th=B)])]),
                                    "3Spline_TH_enable"),
    "two sets, two segments in the second":
        (elements([pset(3079, [seg(1)]), pset(2080, [seg(1, th=A), seg(0, 3, B)])]),
         "3Spline_TH_enable_MB"),
    # FFmpeg does not read 3Spline_enable_flag after base_enable_flag 0.
    "a set without base parameters": (elements([pset(3079, [seg(1)], base=False)], [5]),
                                      "3Spline_enable_flag"),
    "a second set without base parameters":
        (elements([pset(3079, [seg(3)]), pset(2080, [seg(2, 9)], base=False)], [5, 6]),
         "3Spline_enable_flag"),
}
NAMES = list(CASES)
FOLLOWS = [n for n in NAMES if CASES[n][1] is None]
NO_BASE = [n for n in NAMES if CASES[n][1] == "3Spline_enable_flag"]


def work(name):
    return os.path.join(WORK, name)


def encode(frames):
    """Payloads of frames (or of bare elements), one per line of `tavrel encode`."""
    text = "\n".join(json.dumps(f) for f in frames) + "\n"
    out = run("encode", "-", stdin=text.encode()).stdout.decode().splitlines()
    return [bytes.fromhex(h) for h in out]


def plain_stream(pictures):
    """A raw HEVC stream without B-frames: decode order is presentation order."""
    path = work("plain%d.hevc" % pictures)
    if not os.path.exists(path):
        sh("ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x64:rate=25",
           "-frames:v", pictures, "-pix_fmt", "yuv420p10le", "-c:v", "libx265", "-x265-params",
           "bframes=0:log-level=error:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc",
           "-f", "hevc", path)
    with open(path, "rb") as f:
        return f.read()


def clip_with(payloads, name):
    """The tests' writer: payload k in a prefix SEI unit before picture k's first slice."""
    out = bytearray()
    for au, payload in zip(ts.access_units(plain_stream(len(payloads))), payloads):
        placed = False
        for prefix, nal in au:
            if ts.nal_type(nal) < 32 and not placed:
                placed = True
                out += b"\x00\x00\x00\x01" + ts.sei_nal([ts.cuva_message(payload)])
            out += prefix + nal
    path = work(name)
    with open(path, "wb") as f:
        f.write(out)
    return path


def ffprobe(path, form):
    return sh("ffprobe", "-v", "error", "-show_frames", "-of", form, path).decode()


def sections(text):
    """Each frame's CUVA section of a default listing, as decode --format ffprobe prints it: its
    lines without side_data_type, or None for a frame without one."""
    out, cur, section, cuva = [], None, None, False
    for line in text.splitlines():
        if line == "[FRAME]":
            cur = None
        elif line == "[/FRAME]":
            out.append(cur)
        elif line == "[SIDE_DATA]":
            section, cuva = [line], False
        elif line == "[/SIDE_DATA]":
            if cuva:
                cur = section + [line]
            section = None
        elif section is not None:
            if line.startswith("side_data_type="):
                cuva = "CUVA" in line
            else:
                section.append(line)
    return out


def json_sections(text):
    """The same from a JSON listing, its members in order, repeated keys kept."""
    frames = json.loads(text, object_pairs_hook=lambda pairs: pairs)
    out = []
    for frame in dict(frames)["frames"]:
        cur = None
        for side in dict(frame).get("side_data_list", []):
            if "CUVA" in dict(side).get("side_data_type", ""):
                cur = (["[SIDE_DATA]"] + ["%s=%s" % kv for kv in side if kv[0] != "side_data_type"]
                       + ["[/SIDE_DATA]"])
        out.append(cur)
    return out


def decode_ffprobe(payload):
    return run("decode", payload.hex(), "--format", "ffprobe").stdout.decode().splitlines()


def import_listing(text, *args):
    out = run("import-ffprobe", "-", *args, stdin=text.encode()).stdout.decode()
    return [json.loads(l) for l in out.splitlines()] if "--jsonl" in args else json.loads(out)


class Cases:
    """Every case in one clip, its listing in both forms, read once."""
    payloads = listing = None

    @classmethod
    def load(cls):
        if cls.payloads is None:
            cls.payloads = encode(CASES[n][0] for n in NAMES)
            path = clip_with(cls.payloads, "cases.hevc")
            cls.listing = {form: ffprobe(path, form) for form in ("default", "json")}
        return cls


class Decode(unittest.TestCase):
    def setUp(self):
        self.c = Cases.load()
        self.theirs = sections(self.c.listing["default"])
        self.assertEqual(len(self.theirs), len(NAMES))

    def test_json_listing_holds_the_default_listings_lines(self):
        self.assertEqual(json_sections(self.c.listing["json"]), self.theirs)

    def test_same_lines_as_ffprobe_where_it_reads_the_syntax(self):
        for k, name in enumerate(NAMES):
            if name in FOLLOWS:
                with self.subTest(case=name):
                    self.assertEqual(decode_ffprobe(self.c.payloads[k]), self.theirs[k])

    def test_a_diff_shows_where_the_readings_part(self):
        for k, name in enumerate(NAMES):
            if name not in FOLLOWS:
                with self.subTest(case=name):
                    ours, theirs = decode_ffprobe(self.c.payloads[k]), self.theirs[k]
                    first = next(i for i, (a, b) in enumerate(zip(ours + [""], theirs + [""]))
                                 if a != b)
                    self.assertEqual(theirs[first].split("=")[0], CASES[name][1])
                    if CASES[name][1] == "3Spline_enable_flag":
                        # What FFmpeg prints for the flag it never reads.
                        self.assertEqual(theirs[first - 1:first + 1],
                                         ["base_enable_flag=0", "3Spline_enable_flag=0"])


    def test_no_section_for_a_payload_shorter_than_its_syntax(self):
        # The library reads on from its frozen window; FFmpeg drops the message.
        short = bytes.fromhex("01 00 10 02 00 30 04 AE E3")
        self.assertEqual(sections(ffprobe(clip_with([short], "short.hevc"), "default")), [None])
        p = run("decode", short.hex(), "--format", "ffprobe", ok=False)
        self.assertEqual(p.returncode, 0)
        self.assertIn(b"payload shorter than the syntax", p.stderr)
        self.assertIn(b"base_enable_flag=1", p.stdout)


class Import(unittest.TestCase):
    def setUp(self):
        self.c = Cases.load()
        self.frames = import_listing(self.c.listing["default"])
        self.assertEqual(len(self.frames), len(NAMES))

    def test_both_forms_import_alike(self):
        self.assertEqual(import_listing(self.c.listing["json"]), self.frames)

    def test_elements_come_back_where_ffprobe_reads_the_syntax(self):
        for k, name in enumerate(NAMES):
            if name in FOLLOWS:
                with self.subTest(case=name):
                    want = json.loads(run("decode", self.c.payloads[k].hex()).stdout)["elements"]
                    self.assertEqual(self.frames[k]["dynamic"]["elements"], want)

    def test_encoded_imports_give_ffprobe_the_same_sections(self):
        # Every case but those FFmpeg misreads from a set without base parameters on: the two
        # segments of a set come back as what FFmpeg keeps of them.
        again = clip_with(encode(self.frames), "again.hevc")
        theirs, back = sections(self.c.listing["default"]), sections(ffprobe(again, "default"))
        for k, name in enumerate(NAMES):
            with self.subTest(case=name):
                notes = " ".join(self.frames[k]["comment"])
                if name in NO_BASE:
                    self.assertIn("has no base parameters", notes)
                else:
                    self.assertEqual(back[k], theirs[k])
                self.assertEqual(": ffprobe keeps only the last spline segment" in notes,
                                 "two segments" in name)

    def test_values_ffprobe_does_not_print_name_their_line(self):
        lines = self.c.listing["default"].splitlines()
        starts = [i for i, l in enumerate(lines) if l == "[FRAME]"]

        def at(case, key, nth=0):
            """Line number (from 1) of the nth `key` line in the frame of a case."""
            start = starts[NAMES.index(case)]
            return [i for i in range(start, len(lines)) if lines[i].startswith(key + "=")][nth] + 1

        def edit(changes):
            edited = list(lines)
            for number, line in changes:
                edited[number - 1] = line
            return "\n".join(edited)

        mb = "3Spline_TH_enable_MB"
        second = at("two segments, modes 1 and 3", mb, 1)
        cases = [
            ([(at("statistics only", "tone_mapping_param_num"), "tone_mapping_param_num=1")],
             "tone_mapping_param_num=1 with tone_mapping_mode_flag=0, where it is not coded"),
            ([(at("TH mode 1", mb), mb + "=5/255")],
             mb + "=5/255 with 3Spline_TH_mode 1, which does not code it"),
            ([(at("TH mode 0", mb), mb + "=0/0")],
             mb + "=0/0 is unset, but 3Spline_TH_mode 0 codes it"),
            # The last segment's value may only repeat one an earlier segment set.
            ([(second, mb + "=4/255")], mb + "=4/255 with 3Spline_TH_mode 3"),
            ([(at("TH mode 1", mb), mb + "=5/0")], mb + "=5/0 has a zero denominator"),
            ([(at("TH mode 1", "minimum_maxrgb"), "minimum_maxrgb=0/0")],
             "minimum_maxrgb=0/0 has a zero denominator"),
        ]
        for changes, fragment in cases:
            with self.subTest(change=changes):
                expect_error(self, ["import-ffprobe"], "-: ffprobe output line %d: %s" %
                             (changes[-1][0], fragment), stdin=edit(changes).encode())
        # The zero an old listing printed for a mode-1 segment reads as the unset 0/0.
        self.assertEqual(import_listing(edit([(at("TH mode 1", mb), mb + "=0/255")])),
                         self.frames)


def pts_times(text):
    """Each frame's pts_time of a JSON listing, or None."""
    return [float(f["pts_time"]) if "pts_time" in f else None for f in json.loads(text)["frames"]]


def b_frame_clip(name, pictures=8):
    """A Matroska clip with B-frames, so that presentation order is not decode order."""
    path = work(name)
    sh("ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x64:rate=25",
       "-frames:v", pictures, "-pix_fmt", "yuv420p10le", "-c:v", "libx265", "-x265-params",
       "bframes=3:b-adapt=0:log-level=error:colorprim=bt2020:transfer=smpte2084:"
       "colormatrix=bt2020nc", path)
    return path


class Pts(unittest.TestCase):
    def test_pts_of_each_frame(self):
        clip = b_frame_clip("b.mkv")
        frames = [{"name": str(k), "content": "cuva-pq",
                   "dynamic": {"elements": CASES[NAMES[k % len(NAMES)]][0]}} for k in range(8)]
        with open(work("b.jsonl"), "w") as f:
            f.write("".join(json.dumps(fr) + "\n" for fr in frames))
        run("inject", clip, work("b.jsonl"), "-o", work("b-cuva.mkv"))
        text = ffprobe(work("b-cuva.mkv"), "default")
        want = pts_times(ffprobe(work("b-cuva.mkv"), "json"))
        self.assertEqual(len(want), 8)
        self.assertNotIn(None, want)
        for form in ("default", "json"):
            with self.subTest(form=form):
                got = import_listing(ffprobe(work("b-cuva.mkv"), form), "--jsonl")
                self.assertEqual([f["pts"] for f in got], want)
        # best_effort_timestamp_time where pts_time is N/A, and pts_time before it.
        shifted = "\n".join(l + "1" if l.startswith("best_effort_timestamp_time=") else l
                            for l in text.splitlines())
        self.assertEqual([f["pts"] for f in import_listing(shifted)], want)
        self.assertEqual([f["pts"] for f in import_listing(
            shifted.replace("\npts_time=", "\npts_time=N/A\nx="))],
            [float("%f1" % t) for t in want])
        # A raw stream has neither.
        raw = ffprobe(clip_with(Cases.load().payloads, "cases.hevc"), "default")
        self.assertTrue(all("pts" not in f for f in import_listing(raw)))
        number = next(i for i, l in enumerate(text.splitlines()) if l.startswith("pts_time=")) + 1
        expect_error(self, ["import-ffprobe"],
                     "-: ffprobe output line %d: pts_time=0.0s is not a time in seconds" % number,
                     stdin=text.replace("pts_time=0.000000", "pts_time=0.0s", 1).encode())


class Analyzed(unittest.TestCase):
    def test_analyzed_clip(self):
        clip = b_frame_clip("a.mkv", 6)
        for gains in ([], ["--saturation-gain", "128,64"]):
            with self.subTest(gains=gains):
                analyzed = [json.loads(l) for l in
                            run("analyze", clip, *gains).stdout.decode().splitlines()]
                with open(work("a.jsonl"), "w") as f:
                    f.write("".join(json.dumps(fr) + "\n" for fr in analyzed))
                run("inject", clip, work("a.jsonl"), "-o", work("a-cuva.mkv"))
                payloads = encode(analyzed)
                listing = {form: ffprobe(work("a-cuva.mkv"), form) for form in ("default", "json")}
                theirs = sections(listing["default"])
                self.assertEqual(json_sections(listing["json"]), theirs)
                self.assertEqual([decode_ffprobe(p) for p in payloads], theirs)
                self.assertIn("tone_mapping_param_num=0", theirs[0])
                for form, text in listing.items():
                    imported = import_listing(text)
                    self.assertEqual(encode(imported), payloads, form)
                    self.assertEqual([f["pts"] for f in imported], [f["pts"] for f in analyzed])
                    self.assertEqual([f["pts"] for f in imported], pts_times(listing["json"]))


class Errors(unittest.TestCase):
    def test_what_is_not_ffprobe_output(self):
        clip = b_frame_clip("e.mkv", 2)
        frame = os.path.join(tt.EXAMPLES, "cuva-pq-1000.json")
        listing = work("listing.txt")
        with open(listing, "w") as f:
            f.write("frames: 3\nside data: none\n")
        for path in (clip, clip_with(Cases.load().payloads, "cases.hevc"), frame, listing):
            with self.subTest(input=path):
                expect_error(self, ["import-ffprobe", path, "-o", work("out.json")],
                             "%s: not ffprobe output" % path)
                self.assertFalse(os.path.exists(work("out.json")))
        with open(clip, "rb") as f:
            expect_error(self, ["import-ffprobe"], "-: not ffprobe output", stdin=f.read())
        expect_error(self, ["import-ffprobe"], "-: not ffprobe output",
                     stdin=b'{"streams": [{"index": 0}]}')
        # Blank output is ffprobe's listing of no frames.
        expect_error(self, ["import-ffprobe"], "-: no CUVA dynamic-metadata side data found",
                     stdin=b"\n")


def main():
    global WORK
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    tt.TOOL, source, group = sys.argv[1], sys.argv[2], sys.argv[3]
    ts.SOURCE = source
    tt.EXAMPLES = os.path.join(source, "examples")
    skipped = ts.missing_encoder()
    if skipped:
        print(skipped)
        return 77
    classes = {"decode": Decode, "import": Import, "pts": Pts, "analyzed": Analyzed,
               "errors": Errors}
    with tempfile.TemporaryDirectory() as WORK:
        suite = unittest.defaultTestLoader.loadTestsFromTestCase(classes[group])
        result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
