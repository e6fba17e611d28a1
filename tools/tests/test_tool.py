#!/usr/bin/env python3
"""Tests of the tavrel command-line tool: runs the built tool and checks what it prints.

Usage: test_tool.py TAVREL_BINARY SOURCE_DIR GROUP
GROUP is one of decode, encode, import, import_forms, frame, plot, refresh, failures.
"""
import copy
import json
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

TOOL = None
SOURCE = None
DATA = None
EXAMPLES = None
SVG_NS = "{http://www.w3.org/2000/svg}"


def run(*args, stdin=None, ok=True):
    """Runs the tool; with ok=True it must exit 0 with nothing on standard error."""
    p = subprocess.run([TOOL] + [str(a) for a in args], input=stdin, capture_output=True)
    if ok:
        if p.returncode != 0 or p.stderr:
            raise AssertionError("tavrel %s: exit %d, stderr %r" %
                                 (" ".join(map(str, args)), p.returncode, p.stderr.decode()))
    return p


def run_json(*args, stdin=None):
    return json.loads(run(*args, stdin=stdin).stdout)


def sample_hex():
    with open(os.path.join(DATA, "two-sets.payload.hex")) as f:
        return f.read().strip()


def example_files():
    return sorted(os.path.join(EXAMPLES, n) for n in os.listdir(EXAMPLES)
                  if n.endswith(".json") or n.endswith(".jsonl"))


def syntax_bits(el):
    """Length of the bitstream the elements take, counted independently of the tool."""
    bits = 8
    if el["system_start_code"] != 1:
        return bits
    bits += 4 * 12 + 1
    if el["tone_mapping_mode"] == 1:
        bits += 1
        for s in el["parameter_sets"]:
            bits += 12 + 1
            if s["Base_flag"] == 1:
                bits += 14 + 6 + 10 + 10 + 6 + 2 + 2 + 4 + 3 + 7
            bits += 1
            if s["P3Spline_flag"] == 1:
                bits += 1
                for g in s["segments"]:
                    bits += 2 + (8 if g["P3Spline_TH_mode"] in (0, 2) else 0) + 12 + 10 + 10 + 8
    bits += 1
    if el["color_saturation_mapping_flag"] == 1:
        bits += 3 + 8 * len(el["color_saturation_gain"])
    return bits


def expect_error(test, args, fragment, stdin=None):
    """The tool must fail with status 1 and exactly one line on standard error holding
    `fragment`, and print nothing on standard output."""
    p = run(*args, stdin=stdin, ok=False)
    err = p.stderr.decode()
    test.assertEqual(p.returncode, 1, err)
    test.assertEqual(p.stdout, b"")
    test.assertEqual(err.count("\n"), 1, err)
    test.assertTrue(err.startswith("tavrel: error: "), err)
    test.assertIn(fragment, err)


# Elements that walk every branch of the syntax: with and without tone mapping, one and two
# parameter sets, sets with and without base parameters and splines, one and two segments of
# every mode, with and without saturation gains, 0 to 7 gains.
def seg(mode, th1=100, th2=200, th3=300, strength=40, mb=50):
    s = {"P3Spline_TH_mode": mode}
    if mode in (0, 2):
        s["P3Spline_TH_MB"] = mb
    s.update({"P3Spline_TH1": th1, "P3Spline_TH2": th2, "P3Spline_TH3": th3,
              "P3Spline_Strength": strength})
    return s


def pset(target, base, segments):
    s = {"targeted_system_display_maximum_luminance": target, "Base_flag": 1 if base else 0}
    if base:
        s.update(base)
    s["P3Spline_flag"] = 1 if segments else 0
    if segments:
        s["P3Spline_num"] = len(segments)
        s["segments"] = segments
    return s


BASE = {"mp": 9000, "mm": 24, "ma": 700, "mb": 50, "mn": 10, "K1": 1, "K2": 1, "K3": 1,
        "Deltamode": 2, "Delta": 33}
BASE_MAX = {"mp": 16383, "mm": 63, "ma": 1023, "mb": 1023, "mn": 63, "K1": 3, "K2": 3, "K3": 15,
            "Deltamode": 7, "Delta": 127}


def elements(sets=None, gains=None, stats=(291, 1110, 1929, 2748)):
    el = {"system_start_code": 1, "minimum_maxrgb": stats[0], "average_maxrgb": stats[1],
          "variance_maxrgb": stats[2], "maximum_maxrgb": stats[3],
          "tone_mapping_mode": 1 if sets else 0}
    if sets:
        el["tone_mapping_param_num"] = len(sets)
        el["parameter_sets"] = sets
    el["color_saturation_mapping_flag"] = 0 if gains is None else 1
    if gains is not None:
        el["color_saturation_num"] = len(gains)
        el["color_saturation_gain"] = gains
    return el


BRANCH_CASES = [
    ("no tone mapping, no saturation", elements(), 58),
    ("no tone mapping, zero gains", elements(gains=[]), 61),
    ("set without base or splines, seven gains",
     elements([pset(3079, None, [])], [0, 1, 2, 127, 128, 254, 255]), None),
    ("base and one mode-1 segment", elements([pset(2000, BASE, [seg(1)])], [64]), None),
    ("two sets, modes 3/0 and 2/1",
     elements([pset(10, None, [seg(3), seg(0)]), pset(4095, BASE, [seg(2), seg(1)])], [1, 2]),
     None),
    ("longest bitstream, every element at its maximum",
     elements([pset(4095, BASE_MAX, [seg(0, 4095, 1023, 1023, 255, 255), seg(2, 4095, 1023, 1023,
                                                                             255, 255)])] * 2,
              [255] * 7, (4095, 4095, 4095, 4095)), 476),
]


def random_elements(rng):
    def rnd(bits):
        return rng.randrange(1 << bits)
    sets = []
    for _ in range(rng.choice([0, 1, 2])):
        base = None
        if rng.random() < 0.6:
            base = {"mp": rnd(14), "mm": rnd(6), "ma": rnd(10), "mb": rnd(10), "mn": rnd(6),
                    "K1": rnd(2), "K2": rnd(2), "K3": rnd(4), "Deltamode": rnd(3),
                    "Delta": rnd(7)}
        segs = [seg(rnd(2), rnd(12), rnd(10), rnd(10), rnd(8), rnd(8))
                for _ in range(rng.choice([0, 1, 2]))]
        sets.append(pset(rnd(12), base, segs))
    gains = None if rng.random() < 0.3 else [rnd(8) for _ in range(rng.randrange(8))]
    return elements(sets, gains, (rnd(12), rnd(12), rnd(12), rnd(12)))


class Decode(unittest.TestCase):
    def test_sample_payload(self):
        out = run_json("decode", sample_hex())
        self.assertEqual((out["payloadBytes"], out["payloadBits"], out["bitsConsumed"]),
                         (50, 400, 394))
        self.assertEqual(out["result"], 0)
        self.assertEqual(out["warnings"], [])
        el = out["elements"]
        sets = el["parameter_sets"]
        self.assertEqual([s["targeted_system_display_maximum_luminance"] for s in sets],
                         [3079, 2080])
        self.assertEqual([s["Deltamode"] for s in sets], [2, 7])
        self.assertEqual(sets[1]["K3"], 2)
        self.assertEqual([[g["P3Spline_TH_mode"] for g in s["segments"]] for s in sets],
                         [[0, 2], [2]])
        self.assertEqual(el["color_saturation_gain"], [128, 4, 200])
        self.assertEqual(syntax_bits(el), 394)

    def test_statistics_only_payloads(self):
        # (payload, bits, saturation flag, log line expected)
        cases = [("01 12 34 56 78 9A BC 40", 61, 1, None),
                 ("01 12 34 56 78 9A BC 00", 58, 0, "SaturationMappingParam decode error")]
        for payload, bits, flag, log in cases:
            with self.subTest(payload=payload):
                out = run_json("decode", payload)
                el = out["elements"]
                self.assertEqual(out["bitsConsumed"], bits)
                self.assertEqual([el[k] for k in ("minimum_maxrgb", "average_maxrgb",
                                                  "variance_maxrgb", "maximum_maxrgb")],
                                 [291, 1110, 1929, 2748])
                self.assertEqual(el["tone_mapping_mode"], 0)
                self.assertNotIn("parameter_sets", el)
                self.assertEqual(el["color_saturation_mapping_flag"], flag)
                self.assertEqual(out["warnings"], [])
                if log is None:
                    self.assertEqual(out["log"], [])
                else:
                    self.assertEqual(len(out["log"]), 1)
                    self.assertIn(log, out["log"][0])

    def test_input_forms_agree(self):
        hexs = sample_hex()
        raw = bytes.fromhex(hexs)
        want = run("decode", hexs).stdout
        with tempfile.TemporaryDirectory() as d:
            binf = os.path.join(d, "p.bin")
            with open(binf, "wb") as f:
                f.write(raw)
            forms = [(("decode", binf), None),
                     (("decode", os.path.join(DATA, "two-sets.payload.hex")), None),
                     (("decode", "-"), raw),
                     (("decode",), hexs.encode()),
                     (("decode", "0x" + hexs.replace(" ", ",0x")), None)]
            for args, stdin in forms:
                with self.subTest(args=args, stdin=stdin is not None):
                    self.assertEqual(run(*args, stdin=stdin).stdout, want)

    def test_warnings(self):
        hexs = sample_hex()
        cases = [(hexs + " 00 00", "2 trailing byte(s)"),
                 (" ".join(hexs.split()[:20]), "payload shorter than the syntax"),
                 ("01 12 34 56 78 9A BC 41", "padding bit(s) after the syntax are not zero")]
        for payload, fragment in cases:
            with self.subTest(fragment=fragment):
                p = run("decode", payload, ok=False)
                self.assertEqual(p.returncode, 0)
                out = json.loads(p.stdout)
                self.assertEqual(len(out["warnings"]), 1, out["warnings"])
                self.assertIn(fragment, out["warnings"][0])
                # A script sees the warning on standard error; --strict makes it fatal.
                self.assertEqual(p.stderr.decode(), "tavrel: warning: %s\n" % out["warnings"][0])
                expect_error(self, ["decode", "--strict", payload], fragment)

    def test_errors(self):
        cases = [("02 12 34 56", "wrong start code 02"),
                 ("FF", "wrong start code FF"),
                 ("01 1G", "bad hex string at character 5: 'G' is not a hex digit"),
                 ("01 123", "odd number of hex digits"),
                 ("0x", "no digits after 0x"),
                 ("missing/payload.bin", "cannot read missing/payload.bin: no such file")]
        for payload, fragment in cases:
            with self.subTest(payload=payload):
                expect_error(self, ["decode", payload], fragment)
        expect_error(self, ["decode", "-"], "empty payload", stdin=b"")
        expect_error(self, ["decode", "-"], "1029 bytes is longer than the metadata record holds",
                     stdin=b"\x01" * 1029)

    def test_ffprobe_format_matches_ffprobe_except_the_dropped_segment(self):
        ours = run("decode", sample_hex(), "--format", "ffprobe").stdout.decode().splitlines()
        with open(os.path.join(DATA, "two-sets.ffprobe.txt")) as f:
            text = f.read().splitlines()
        start = text.index("[SIDE_DATA]")
        theirs = [l for l in text[start:text.index("[/SIDE_DATA]", start) + 1]
                  if not l.startswith("side_data_type=")]
        self.assertEqual(len(ours), len(theirs))
        differ = [i for i, (a, b) in enumerate(zip(ours, theirs)) if a != b]
        # ffprobe prints set 0's last segment twice; only the block of its segment 0 differs.
        first_seg = theirs.index("3Spline_TH_mode=2") + 1
        self.assertEqual(differ, list(range(first_seg, first_seg + 5)))
        self.assertEqual(ours[first_seg:first_seg + 5],
                         ["3Spline_TH_enable_MB=167/255", "3Spline_TH_enable=300/4095",
                          "3Spline_TH_Delta1=200/1023", "3Spline_TH_Delta2=150/1023",
                          "3Spline_enable_Strength=140/255"])

    def test_layout_tiles_the_bitstream(self):
        layout = run_json("decode", sample_hex(), "--layout")["layout"]
        offset = 0
        for item in layout:
            self.assertEqual(item["offset"], offset, item)
            offset += item["bits"]
        self.assertEqual(offset, 394)
        bits = "".join(format(b, "08b") for b in bytes.fromhex(sample_hex()))
        for item in layout:
            self.assertEqual(int(bits[item["offset"]:item["offset"] + item["bits"]], 2),
                             item["coded"], item)


class Encode(unittest.TestCase):
    def round_trip(self, el):
        hexs = run("encode", "-", stdin=json.dumps(el).encode()).stdout.decode().strip()
        nbits = syntax_bits(el)
        self.assertEqual(len(hexs.split()), (nbits + 7) // 8)
        out = run_json("decode", hexs)
        self.assertEqual(out["elements"], el)
        self.assertEqual(out["bitsConsumed"], nbits)
        self.assertEqual(out["warnings"], [])
        return hexs, nbits

    def test_every_syntax_branch(self):
        for name, el, bits in BRANCH_CASES:
            with self.subTest(name):
                _, nbits = self.round_trip(el)
                if bits is not None:
                    self.assertEqual(nbits, bits)

    def test_random_bitstreams(self):
        rng = random.Random(7)
        for i in range(40):
            el = random_elements(rng)
            with self.subTest(i=i):
                self.round_trip(el)

    def test_sample_and_examples(self):
        hexs = sample_hex()
        decoded = run("decode", hexs).stdout
        self.assertEqual(run("encode", stdin=decoded).stdout.decode().strip(), hexs)
        for path in example_files():
            with open(path) as f:
                frames = [json.loads(l) for l in f if l.strip()] if path.endswith(".jsonl") \
                    else [json.load(open(path))]
            for frame in frames:
                dyn = frame.get("dynamic")
                if not dyn:
                    continue
                with self.subTest(example=os.path.basename(path), frame=frame.get("name")):
                    if "elements" in dyn:
                        self.round_trip(dyn["elements"])
                    else:
                        d = run("decode", dyn["hex"]).stdout
                        self.assertEqual(run("encode", stdin=d).stdout.decode().strip(),
                                         " ".join(dyn["hex"].upper().split()))

    def test_sequences_and_hex_payloads(self):
        # One bitstream per frame, in order, from every form the tool writes frames in.
        frames = [{"content": "cuva-pq", "dynamic": {"elements": el}}
                  for _, el, _ in BRANCH_CASES]
        want = [run("encode", stdin=json.dumps(el).encode()).stdout.decode()
                for _, el, _ in BRANCH_CASES]
        lines = "".join(json.dumps(f) + "\n" for f in frames)
        for form in (json.dumps(frames), lines):
            with self.subTest(jsonl=form == lines):
                self.assertEqual(run("encode", stdin=form.encode()).stdout.decode(), "".join(want))
        raw = run("encode", "--format", "bin", stdin=lines.encode()).stdout
        self.assertEqual(raw, bytes.fromhex("".join(want)))
        # A frame whose payload is given as hex encodes to the same bits.
        as_hex = [{"content": "cuva-pq", "dynamic": {"hex": h.strip()}} for h in want]
        self.assertEqual(run("encode", stdin=json.dumps(as_hex).encode()).stdout.decode(),
                         "".join(want))
        short = {"content": "cuva-pq", "dynamic": {"hex": " ".join(sample_hex().split()[:20])}}
        expect_error(self, ["encode"], "frame 1: dynamic.hex is shorter than its syntax",
                     stdin=json.dumps([as_hex[0], short]).encode())
        expect_error(self, ["encode"], "frame 0: no CUVA dynamic metadata",
                     stdin=json.dumps([{"content": "hdr10"}, as_hex[0]]).encode())

    def test_binary_output(self):
        el = BRANCH_CASES[4][1]
        hexs = run("encode", stdin=json.dumps(el).encode()).stdout.decode().strip()
        raw = run("encode", "--format", "bin", stdin=json.dumps(el).encode()).stdout
        self.assertEqual(raw, bytes.fromhex(hexs))

    def test_element_errors(self):
        two = BRANCH_CASES[4][1]

        def edit(fn):
            el = copy.deepcopy(two)
            fn(el)
            return el

        def s(el, i):
            return el["parameter_sets"][i]
        cases = [
            (lambda e: s(e, 1).update(mp=16384),
             "element mp in parameter set 1 is 16384, allowed 0..16383 (14 bits)"),
            (lambda e: s(e, 1).update(Delta=-1), "element Delta in parameter set 1 is -1"),
            (lambda e: e.update(minimum_maxrgb=4096), "element minimum_maxrgb is 4096, allowed "
                                                      "0..4095 (12 bits)"),
            (lambda e: e.update(tone_mapping_param_num=3),
             "element tone_mapping_param_num is 3, allowed 1..2 (1 bit, coded as the value minus "
             "1)"),
            (lambda e: s(e, 1)["segments"][0].update(P3Spline_TH_mode=4),
             "element P3Spline_TH_mode in parameter set 1, segment 0 is 4, allowed 0..3"),
            (lambda e: e.update(color_saturation_gain=[1, 256]),
             "element color_saturation_gain[1] is 256, allowed 0..255 (8 bits)"),
            (lambda e: e.update(color_saturation_num=8, color_saturation_gain=[0] * 8),
             "element color_saturation_num is 8, allowed 0..7 (3 bits)"),
            (lambda e: s(e, 0).update(mp=5),
             "element mp in parameter set 0 is not coded here: it is coded only when Base_flag "
             "is 1"),
            (lambda e: s(e, 1)["segments"][1].update(P3Spline_TH_MB=3),
             "element P3Spline_TH_MB in parameter set 1, segment 1 is not coded here: it is coded "
             "only when P3Spline_TH_mode is 0 or 2"),
            (lambda e: s(e, 1).pop("mm"),
             "missing element mm in parameter set 1 (coded when Base_flag is 1)"),
            (lambda e: s(e, 0).update(P3Spline_num=1),
             "P3Spline_num in parameter set 0 is 1 but segments holds 2 entries"),
            (lambda e: e.update(tone_mapping_mode=0),
             "element tone_mapping_param_num is not coded here: it is coded only when "
             "tone_mapping_mode is 1"),
            (lambda e: (e.update(tone_mapping_mode=0), e.pop("tone_mapping_param_num")),
             "parameter_sets is not coded here: it is coded only when tone_mapping_mode is 1"),
            (lambda e: e.update(colour_saturation_flag=1),
             "unknown element colour_saturation_flag"),
            (lambda e: e.update(mm=3), "element mm is misplaced: it belongs in a parameter set"),
            (lambda e: s(e, 0).update(P3Spline_Strength=3),
             "element P3Spline_Strength in parameter set 0 is misplaced: it belongs in a segment"),
        ]
        for fn, fragment in cases:
            with self.subTest(fragment=fragment):
                expect_error(self, ["encode"], fragment, stdin=json.dumps(edit(fn)).encode())
        expect_error(self, ["encode"], "- line 1: not JSON", stdin=b"{")


class Import(unittest.TestCase):
    def test_sample_encodes_back_except_the_dropped_segment(self):
        frames = run_json("import-ffprobe", os.path.join(DATA, "two-sets.ffprobe.txt"))
        self.assertEqual(len(frames), 3)
        sample = run_json("decode", sample_hex(), "--layout")
        seg0 = [i for i in sample["layout"] if i.get("set") == 0 and i.get("segment") == 0]
        lo, hi = seg0[0]["offset"], seg0[-1]["offset"] + seg0[-1]["bits"]
        sample_bits = "".join(format(b, "08b") for b in bytes.fromhex(sample_hex()))
        for frame in frames:
            with self.subTest(frame=frame["name"]):
                self.assertEqual(frame["content"], "cuva-pq")
                notes = " ".join(frame["comment"])
                self.assertIn("keeps only the last spline segment", notes)
                self.assertIn("without base parameters are misread", notes)
                el = frame["dynamic"]["elements"]
                hexs = run("encode", stdin=json.dumps(frame).encode()).stdout.decode().strip()
                got = "".join(format(b, "08b") for b in bytes.fromhex(hexs))
                self.assertEqual(len(got), len(sample_bits))
                self.assertEqual(got[:lo], sample_bits[:lo])
                self.assertEqual(got[hi:], sample_bits[hi:])
                self.assertNotEqual(got[lo:hi], sample_bits[lo:hi])
                # The dropped segment is a copy of the one ffprobe kept.
                kept = sample["elements"]["parameter_sets"][0]["segments"][1]
                self.assertEqual(el["parameter_sets"][0]["segments"], [kept, kept])
                want = copy.deepcopy(sample["elements"])
                want["parameter_sets"][0]["segments"][0] = kept
                self.assertEqual(run_json("decode", hexs)["elements"], want)

    def test_imported_frames_run(self):
        text = run("import-ffprobe", os.path.join(DATA, "two-sets.ffprobe.txt"), "--jsonl",
                   "--peak", "600").stdout
        self.assertEqual(len(text.decode().splitlines()), 3)
        out = [json.loads(l) for l in run("frame", stdin=text).stdout.decode().splitlines()]
        self.assertEqual([(o["status"], o["screenPeak"]) for o in out], [(0, 600)] * 3)

    def test_set_without_base_parameters(self):
        # What ffprobe prints for such a set: it stops reading the set after base_enable_flag and
        # prints the spline flag it never read as 0.
        text = "\n".join(["[FRAME]", "color_transfer=arib-std-b67", "[SIDE_DATA]",
                          "side_data_type=HDR Dynamic Metadata CUVA 005.1 2021",
                          "system_start_code=1", "num_windows=1", "minimum_maxrgb=1/4095",
                          "average_maxrgb=2/4095", "variance_maxrgb=3/4095",
                          "maximum_maxrgb=4/4095", "tone_mapping_mode_flag=1",
                          "tone_mapping_param_num=1",
                          "targeted_system_display_maximum_luminance=3000/4095",
                          "base_enable_flag=0", "3Spline_enable_flag=0",
                          "color_saturation_mapping_flag=0", "[/SIDE_DATA]", "[/FRAME]", ""])
        frames = run_json("import-ffprobe", stdin=text.encode())
        self.assertEqual(len(frames), 1)
        self.assertEqual(frames[0]["content"], "cuva-hlg")
        self.assertEqual(frames[0]["dynamic"]["elements"]["parameter_sets"][0]["P3Spline_flag"],
                         0)
        self.assertIn("has no base parameters", " ".join(frames[0]["comment"]))

    def test_no_side_data(self):
        expect_error(self, ["import-ffprobe"], "no CUVA dynamic-metadata side data",
                     stdin=b"[FRAME]\nmedia_type=video\n[/FRAME]\n")


TABLES = {  # name: (length, largest allowed entry)
    "degammaLut": (257, 4095), "lumaLutFine": (64, 4095), "lumaLutCoarse": (256, 4096),
    "satLut": (272, 4095), "chromaRatioLut0": (256, 16383), "chromaRatioLut1": (256, 16383),
    "chromaRatioLut2": (256, 16383), "eotfLut": (257, 65535), "oetfLut": (257, 4095)}
# (member, first 16-bit word, entries, kind) for every member of the register block.
REGISTER_LAYOUT = [("degammaLut", 0, 257, "u16"), ("spare", 257, 1, "u16"),
                   ("cfgHead", 258, 1, "u16"), ("cfgPad", 259, 1, "u16")] + \
    [(n, 260 + 2 * i, 1, "u32") for i, n in enumerate(
        ["cfgWord0", "cfgWord1", "cfgWord2", "cfgWord3", "cfgWord4", "cfgWord5", "cfgWord6",
         "lumaSplit", "cfgWord8", "cfgWord9", "cfgWord10", "cfgWord11", "cfgWord12", "cfgWord13",
         "cfgWord14"])] + \
    [("curveType", 290, 1, "u16"), ("minDisplayPqCode", 291, 1, "u16"),
     ("curveWord2", 292, 1, "u16"), ("curveWord3", 293, 1, "u16"),
     ("lumaLutFine", 294, 64, "u16"), ("lumaLutCoarse", 358, 256, "u16"),
     ("satLut", 614, 272, "u16"), ("chromaRatioLut0", 886, 256, "u16"),
     ("chromaRatioLut1", 1142, 256, "u16"), ("chromaRatioLut2", 1398, 256, "u16"),
     ("eotfHeader", 1654, 24, "header"), ("eotfLut", 1678, 257, "u16"),
     ("oetfHeader", 1935, 24, "header"), ("oetfLut", 1959, 257, "u16")]
CONFIG_WORDS = {"cfgHead": 0, "cfgPad": 0, "cfgWord0": 65536, "cfgWord1": 4096, "cfgWord2": 1024,
                "cfgWord3": 5, "cfgWord4": 8, "cfgWord5": 10, "cfgWord6": 10, "cfgWord8": 2,
                "cfgWord9": 4, "cfgWord10": 64, "cfgWord11": 12, "cfgWord12": 21,
                "cfgWord13": 2, "cfgWord14": 2048, "curveWord2": 0, "curveWord3": 0}


def frame_outputs(path):
    """The tool's JSON for every frame of an example file."""
    out = run("frame", path).stdout.decode()
    if path.endswith(".jsonl"):
        return [json.loads(l) for l in out.splitlines()]
    doc = json.loads(out)
    return doc if isinstance(doc, list) else [doc]


def load_frames(path):
    with open(path) as f:
        if path.endswith(".jsonl"):
            return [json.loads(l) for l in f if l.strip()]
        doc = json.load(f)
    return doc if isinstance(doc, list) else [doc]


class Frame(unittest.TestCase):
    def check_register(self, reg, content_type):
        for name, (length, limit) in TABLES.items():
            self.assertEqual(len(reg[name]), length, name)
            if name == "lumaLutCoarse" and content_type != 4:
                limit = 4095
            self.assertTrue(all(0 <= v <= limit for v in reg[name]), name)
        for name in ("eotfHeader", "oetfHeader"):
            self.assertEqual({k: len(v) for k, v in reg[name].items()},
                             {"segShift": 8, "segInEnd": 8, "segIdxEnd": 8})
            self.assertEqual(reg[name]["segIdxEnd"][7], 256)
        for name, value in CONFIG_WORDS.items():
            self.assertEqual(reg[name], value, name)
        self.assertEqual(reg["lumaSplit"], 0 if content_type == 4 else 2017)
        self.assertEqual(reg["curveType"], 4)  # every example rebuilds its curve (lutMode 0 or 3)
        self.assertEqual((reg["eotfLut"][0], reg["eotfLut"][256]), (0, 65535))
        self.assertEqual(reg["oetfLut"][256], 4095)
        self.assertEqual(reg["degammaLut"][256], 4095)

    def test_every_example(self):
        kinds = set()
        for path in example_files():
            with self.subTest(example=os.path.basename(path)):
                items = frame_outputs(path)
                self.assertEqual(len(items), len(load_frames(path)))
                for o in items:
                    kinds.add(o["content"])
                    self.assertEqual(o["status"], 0)
                    self.check_register(o["register"], o["contentType"])
                    reg = o["register"]
                    if o["contentType"] <= 1:
                        self.assertIn("elements", o["dynamic"])
                        self.assertGreater(o["curve"]["p"], 0)
                        # Saturation gains stay within 0.8..1.
                        self.assertTrue(all(819 <= v <= 1024 for v in reg["satLut"]))
                    if o["contentType"] == 4:
                        # The SDR gain of an odd input level n is table byte (n-1)/2 over n.
                        table = load_frames(path)[0]["sdrTable"]
                        self.assertEqual(reg["lumaLutFine"], [1024] * 64)
                        self.assertEqual(reg["lumaLutCoarse"][0], 0)
                        for n in range(1, 256, 2):
                            self.assertEqual(reg["lumaLutCoarse"][n],
                                             min(4096, int(table[(n - 1) // 2] / n * 1024 + 0.5)))
                    if o["contentType"] == 4:
                        self.assertEqual(reg["degammaLut"][128], 2048)
        self.assertEqual(kinds, {"cuva-pq", "cuva-hlg", "hdr10", "hlg", "sdr"})

    def test_binary_and_hex_blocks(self):
        path = os.path.join(EXAMPLES, "cuva-pq-1000.json")
        frames = load_frames(path) * 2
        seq = json.dumps(frames).encode()
        raw = run("frame", "--format", "bin", stdin=seq).stdout
        self.assertEqual(len(raw), 2 * 4432)
        hexs = run("frame", "--format", "hex", stdin=seq).stdout.decode().splitlines()
        self.assertEqual([bytes.fromhex(h) for h in hexs], [raw[:4432], raw[4432:]])
        # Every member of the JSON block sits at its place in the raw block.
        reg = run_json("frame", path)["register"]
        words = [int.from_bytes(raw[2 * i:2 * i + 2], "little") for i in range(2216)]
        seen = set()
        for name, word, count, kind in REGISTER_LAYOUT:
            seen.add(name)
            if kind == "u32":
                self.assertEqual(words[word] | words[word + 1] << 16, reg[name], name)
            elif kind == "header":
                self.assertEqual(words[word:word + 24], reg[name]["segShift"] +
                                 reg[name]["segInEnd"] + reg[name]["segIdxEnd"], name)
            elif count == 1:
                self.assertEqual(words[word], reg[name], name)
            else:
                self.assertEqual(words[word:word + count], reg[name], name)
        self.assertEqual(seen, set(reg))

    def test_sequences_keep_tables_across_frames(self):
        # The sequence example: lutMode 0, 1 (curve kept), 0 (new curve), 2 (tables kept).
        path = os.path.join(EXAMPLES, "cuva-pq-sequence.jsonl")
        out = frame_outputs(path)
        self.assertEqual([o["lutMode"] for o in out], [0, 1, 0, 2])
        p = [o["curve"]["p"] for o in out]
        self.assertEqual(p[1], p[0])
        self.assertNotEqual(p[2], p[1])
        luma = [(o["register"]["lumaLutFine"], o["register"]["lumaLutCoarse"]) for o in out]
        self.assertEqual(luma[1], luma[0])
        self.assertNotEqual(luma[2], luma[1])
        self.assertEqual(luma[3], luma[2])
        array = run_json("frame", stdin=json.dumps(load_frames(path)).encode())
        self.assertEqual(array, out)
        # A frame without saturation gains has every saturation entry at 1.0.
        frame = load_frames(path)[0]
        self.assertLess(min(out[0]["register"]["satLut"]), 1024)
        frame["dynamic"]["elements"].update(color_saturation_mapping_flag=0)
        for k in ("color_saturation_num", "color_saturation_gain"):
            frame["dynamic"]["elements"].pop(k)
        reg = run_json("frame", stdin=json.dumps(frame).encode())["register"]
        self.assertEqual(reg["satLut"], [1024] * 272)

    def test_log_lines(self):
        path = os.path.join(EXAMPLES, "hdr10-600.json")
        p = run("frame", path, "--log", ok=False)
        self.assertEqual(p.returncode, 0)
        self.assertIn("TavrelAlgo I: [ProcessHdrAlgos]: [ProcessHdrAlgos 64 IBA] enter",
                      p.stderr.decode().splitlines())
        lost = load_frames(os.path.join(EXAMPLES, "cuva-pq-1000.json"))[0]
        lost["dynamic"]["valid"] = 0
        log = run_json("frame", stdin=json.dumps(lost).encode())["log"]
        self.assertIn("TavrelAlgo E: [ProcessHdrAlgos]: [ProcessHdrAlgos,73 IBA], lose CUVA "
                      "metadata.", log)

    def test_rejected_sdr_frame(self):
        sdr = load_frames(os.path.join(EXAMPLES, "sdr.json"))[0]
        sdr["calibration"] = {"lutMode": 1}
        expect_error(self, ["frame"], "frame 0 (sdr): ProcessHdrAlgos refused the frame",
                     stdin=json.dumps(sdr).encode())
        p = run("frame", "--keep-going", stdin=json.dumps(sdr).encode(), ok=False)
        self.assertEqual(p.returncode, 0)
        self.assertEqual(json.loads(p.stdout)["status"], -1)
        self.assertEqual(p.stderr.decode().count("\n"), 1)
        self.assertIn("frame 0 (sdr): ProcessHdrAlgos refused the frame", p.stderr.decode())

    def test_refused_frame_in_a_sequence_is_marked_in_every_format(self):
        hdr10 = load_frames(os.path.join(EXAMPLES, "hdr10-600.json"))[0]
        sdr = load_frames(os.path.join(EXAMPLES, "sdr.json"))[0]
        sdr["calibration"] = {"lutMode": 1}
        seq = json.dumps([hdr10, sdr, hdr10]).encode()
        for fmt in ("json", "bin", "hex", "summary"):
            with self.subTest(format=fmt):
                expect_error(self, ["frame", "--format", fmt], "frame 1 (sdr)", stdin=seq)
                p = run("frame", "--format", fmt, "--keep-going", stdin=seq, ok=False)
                self.assertEqual(p.returncode, 0)
                self.assertEqual(p.stderr.decode().count("\n"), 1)
                self.assertIn("frame 1 (sdr)", p.stderr.decode())
                if fmt == "json":
                    self.assertEqual([o["status"] for o in json.loads(p.stdout)], [0, -1, 0])
                elif fmt == "bin":
                    n = 4432
                    blocks = [p.stdout[i * n:(i + 1) * n] for i in range(3)]
                    self.assertEqual(len(p.stdout), 3 * n)
                    self.assertEqual(blocks[1], bytes(n))
                    self.assertEqual(blocks[0], blocks[2])
                    self.assertNotEqual(blocks[0], bytes(n))
                elif fmt == "hex":
                    lines = p.stdout.decode().splitlines()
                    self.assertEqual(lines[1], " ".join(["00"] * 4432))
                else:
                    self.assertIn("frame rejected by ProcessHdrAlgos", p.stdout.decode())

    def test_summary(self):
        text = run("frame", os.path.join(EXAMPLES, "cuva-pq-1000.json"), "--format", "summary",
                   "--repeat", "3").stdout.decode()
        for fragment in ("CUVA dynamic metadata, PQ signal (content type 0)", "screen peak 1000",
                         "curve: p ", "luma gains", "time per frame", "mean of 3 runs"):
            self.assertIn(fragment, text)

    def test_frame_format_errors(self):
        base = load_frames(os.path.join(EXAMPLES, "hdr10-600.json"))[0]
        cuva = load_frames(os.path.join(EXAMPLES, "cuva-pq-1000.json"))[0]

        def edit(frame, fn):
            f = copy.deepcopy(frame)
            fn(f)
            return f
        cases = [
            (edit(base, lambda f: f.update(screne={})), 'frame 0: unknown member "screne"'),
            (edit(base, lambda f: f.update(content="hdr11")), "content \"hdr11\" is not one of"),
            (edit(base, lambda f: f.pop("content")), 'missing member "content"'),
            (edit(base, lambda f: f["static"].update(maxCll=70000)),
             "frame 0: static.maxCll is 70000, above its maximum 65535"),
            (edit(base, lambda f: f["static"].update(minMasteringLum=-1)),
             "frame 0: static.minMasteringLum must lie in 0..10000 nits, not -1"),
            (edit(base, lambda f: f["static"].update(whitePoint=[0.3127, 0.329])),
             "static.masteringPrimaries and static.whitePoint go together"),
            (edit(base, lambda f: f["static"].update(
                whitePoint=[0.3, 0.3], masteringPrimaries={"red": [0.68, 0.32], "green": [2, 0],
                                                           "blue": [0.15, 0.06]})),
             "frame 0: static.masteringPrimaries.green must lie in 0..1.3107, not 2"),
            (edit(cuva, lambda f: f["dynamic"].update(hex="01")), "exactly one of"),
            (edit(cuva, lambda f: f["dynamic"]["elements"].update(average_maxrgb=5000)),
             "frame 0: dynamic.elements: element average_maxrgb is 5000, allowed 0..4095"),
            (edit(base, lambda f: f.update(dynamic={"hex": "01 2"})),
             "frame 0: dynamic.hex: bad hex string"),
            (edit(base, lambda f: f.update(sdrTable=[0] * 1029)), "at most 1028"),
        ]
        for frame, fragment in cases:
            with self.subTest(fragment=fragment):
                expect_error(self, ["frame"], fragment, stdin=json.dumps(frame).encode())
        expect_error(self, ["frame"], "- line 1: not JSON", stdin=b"{\"content\":")


def svg_panels(svg_bytes):
    root = ET.fromstring(svg_bytes)
    return root, [g for g in root.iter(SVG_NS + "g") if g.get("class") == "panel"]


# Font sizes of the drawings' text classes, and the width reckoned per character (bold wider).
FONT_SIZES = {"doc-title": 18, "title": 14, "note": 11, "tick": 10, "label": 11, "legend": 11,
              "message": 14}


def text_boxes(root):
    """Every text element as (text, class, corners): its box from the anchor, the baseline and
    the font size, turned by its rotate() transform."""
    import math
    import re
    out = []
    for t in root.iter(SVG_NS + "text"):
        cls = (t.get("class") or "").split()
        size = next((FONT_SIZES[c] for c in cls if c in FONT_SIZES), 11)
        text = "".join(t.itertext())
        w = len(text) * size * (0.68 if cls[:1] in (["title"], ["doc-title"]) else 0.6)
        x, y = float(t.get("x")), float(t.get("y"))
        x0 = {"middle": x - w / 2, "end": x - w}.get(t.get("text-anchor"), x)
        corners = [(x0, y - 0.8 * size), (x0 + w, y - 0.8 * size), (x0 + w, y + 0.2 * size),
                   (x0, y + 0.2 * size)]
        m = re.match(r"rotate\(([-\d.]+) ([-\d.]+) ([-\d.]+)\)", t.get("transform") or "")
        if m:
            a, cx, cy = math.radians(float(m.group(1))), float(m.group(2)), float(m.group(3))
            corners = [(cx + (px - cx) * math.cos(a) - (py - cy) * math.sin(a),
                        cy + (px - cx) * math.sin(a) + (py - cy) * math.cos(a))
                       for px, py in corners]
        out.append((text, cls, corners))
    return out


def polygons_overlap(a, b):
    """Separating axes of two convex polygons (a segment counts as one)."""
    for poly in (a, b):
        for i in range(len(poly)):
            (x1, y1), (x2, y2) = poly[i], poly[(i + 1) % len(poly)]
            nx, ny = y2 - y1, x1 - x2
            pa = [nx * x + ny * y for x, y in a]
            pb = [nx * x + ny * y for x, y in b]
            if max(pa) <= min(pb) or max(pb) <= min(pa):
                return False
    return True


def label_collisions(svg_bytes, curve_panel="tone-curve"):
    """Pairs of texts whose boxes overlap, and texts that the data curve of `curve_panel`
    crosses."""
    root = ET.fromstring(svg_bytes)
    boxes = text_boxes(root)
    found = []
    for i in range(len(boxes)):
        for j in range(i + 1, len(boxes)):
            if polygons_overlap(boxes[i][2], boxes[j][2]):
                found.append((boxes[i][0], boxes[j][0]))
    for g in root.iter(SVG_NS + "g"):
        if g.get("id") != curve_panel:
            continue
        for line in g.iter(SVG_NS + "polyline"):
            if line.get("class") != "curve":
                continue
            pts = [tuple(map(float, q.split(","))) for q in line.get("points").split()]
            for text, _, box in text_boxes(g):
                if any(polygons_overlap(box, [pts[k], pts[k + 1]]) for k in range(len(pts) - 1)):
                    found.append((text, "the curve"))
    return found


class Plot(unittest.TestCase):
    PANELS = ["tone-curve", "luma-fine", "luma-coarse", "saturation", "eotf", "oetf", "degamma"]

    def test_every_example(self):
        for path in example_files():
            with self.subTest(example=os.path.basename(path)):
                root, panels = svg_panels(run("plot", path).stdout)
                self.assertEqual([g.get("id") for g in panels], self.PANELS)
                frame = frame_outputs(path)[-1]
                for g in panels:
                    curves = [p for p in g.iter(SVG_NS + "polyline") if p.get("class") == "curve"]
                    texts = [t.text for t in g.iter(SVG_NS + "text")]
                    self.assertGreaterEqual(len(texts), 6, g.get("id"))  # title, labels, ticks
                    # A saturation table of unit gains is said to be off instead of drawn.
                    if g.get("id") == "saturation" and set(frame["register"]["satLut"]) == {1024}:
                        self.assertEqual(curves, [])
                        self.assertIn("saturation mapping off (every gain 1.0)", texts)
                        continue
                    self.assertEqual(len(curves), 1, g.get("id"))
                    self.assertGreaterEqual(len(curves[0].get("points").split()), 64)
                tone = panels[0]
                refs = [l for l in tone.iter() if l.get("class") == "reference"]
                self.assertEqual(len(refs), 1)
                # Three breakpoints for every spline pair the frame's curve enables.
                pairs = sum(frame["curve"][k]["enabled"] for k in ("areaSpline", "highAreaSpline"))
                marks = [c for c in tone.iter(SVG_NS + "circle") if c.get("class") == "breakpoint"]
                self.assertEqual(len(marks), 3 * pairs if frame["contentType"] <= 1 else 0)
                if frame["content"] == "cuva-hlg":
                    self.assertEqual(pairs, 2)

    def test_refused_earlier_frame(self):
        sdr = load_frames(os.path.join(EXAMPLES, "sdr.json"))[0]
        sdr["calibration"] = {"lutMode": 1}
        hdr10 = load_frames(os.path.join(EXAMPLES, "hdr10-600.json"))[0]
        seq = json.dumps([sdr, hdr10]).encode()
        expect_error(self, ["plot"], "sdr: ProcessHdrAlgos rejected the frame", stdin=seq)
        self.assertIn(b"HDR10", run("plot", "--keep-going", stdin=seq).stdout)

    def test_frame_selection(self):
        first = load_frames(os.path.join(EXAMPLES, "hdr10-600.json"))[0]
        second = load_frames(os.path.join(EXAMPLES, "sdr.json"))[0]
        seq = json.dumps([first, second]).encode()
        title = lambda svg: [t.text for t in ET.fromstring(svg).iter(SVG_NS + "text")][0]
        self.assertIn("HDR10", title(run("plot", "--frame", "0", stdin=seq).stdout))
        self.assertIn("SDR", title(run("plot", stdin=seq).stdout))
        # The plot names the frame it draws.
        self.assertIn("(frame 0)", title(run("plot", "--frame", "0", stdin=seq).stdout))
        self.assertIn("(frame 1, the last of 2)", title(run("plot", stdin=seq).stdout))
        # One past the end is a usage error that says so.
        p = run("plot", "--frame", "2", stdin=seq, ok=False)
        self.assertEqual(p.returncode, 2)
        self.assertIn("--frame 2: one past the last frame; the input has 2 frame(s)",
                      p.stderr.decode())


    def test_tone_curve_in_nits_with_its_peaks(self):
        pq = lambda y: ((0.8359375 + 18.8515625 * (y / 1e4) ** 0.1593017578125) /
                        (1 + 18.6875 * (y / 1e4) ** 0.1593017578125)) ** 78.84375
        nits = [0.1, 1, 10, 100, 203, 1000, 4000, 10000]
        for path in example_files():
            frame = frame_outputs(path)[-1]
            if frame["contentType"] > 3:
                continue
            with self.subTest(example=os.path.basename(path)):
                _, panels = svg_panels(run("plot", path).stdout)
                tone, degamma = panels[0], panels[-1]
                texts = lambda g, cls: [t.text for t in g.iter(SVG_NS + "text")
                                        if t.get("class") == cls]
                # PQ axes: nits beside the code values; HLG input as the signal with its scene
                # light.
                labelled = ["%g (%.3f)" % (n, pq(n)) for n in nits]
                hlg = frame["contentType"] in (1, 3)
                if hlg:
                    scene = lambda e: e * e / 3 if e <= 0.5 else \
                        (math.exp((e - 0.55991073) / 0.17883277) + 0.28466892) / 12
                    self.assertEqual(texts(tone, "tick")[:4],
                                     ["%.2f (%.3g)" % (e, scene(e)) for e in (.25, .5, .75, 1)])
                else:
                    self.assertEqual(texts(tone, "tick")[:8], labelled)
                self.assertEqual(texts(tone, "tick tick-right"), ["%.3f" % pq(n) for n in nits])
                self.assertEqual(texts(degamma, "tick")[:8], labelled)
                # The peaks, as the engine and the stats rows have them, named in the legend.
                lim = frame["curve"]["limits"]
                static = frame["contentType"] in (2, 3)
                row = [json.loads(l) for l in
                       run("stats", "-f", "jsonl", path).stdout.splitlines()][-1]
                marks = {m.get("class"): m.find(SVG_NS + "title").text for m in tone.iter()
                         if (m.get("class") or "").startswith("peak ") and
                         m.find(SVG_NS + "title") is not None}
                legend = texts(tone, "legend")
                self.assertEqual(marks["peak screen-peak"],
                                 "screen peak %.0f nits" % lim["maxDisplayLum"])
                self.assertIn("content maximum %.0f nits" % row["contentPeakNits"],
                              marks["peak content-max"])
                self.assertEqual("peak source-peak" in marks, not static)
                if not static:
                    source = 10000 * pq_inverse(lim["maxSourcePq"])
                    self.assertEqual(marks["peak source-peak"],
                                     "source peak %.0f nits (the curve's estimate)" % source)
                for m in marks.values():
                    self.assertIn(m, legend)
                # Static metadata: the curve drawn is the 33-node form the tables use (straight
                # between the nodes k/32), the knee itself a thin line that leaves it.
                lines = {p.get("class"): [tuple(map(float, q.split(",")))
                                          for q in p.get("points").split()]
                         for p in tone.iter(SVG_NS + "polyline")}
                self.assertEqual("raw-curve" in lines, static)
                if static and not hlg:  # HLG's input axis is the signal, not PQ
                    curve, raw = lines["curve"], lines["raw-curve"]
                    for k in range(31):
                        a, m, b = curve[16 * k], curve[16 * k + 8], curve[16 * k + 16]
                        self.assertAlmostEqual(m[1], (a[1] + b[1]) / 2, delta=0.02)
                    self.assertGreater(max(abs(c[1] - r[1]) for c, r in zip(curve, raw)), 0.1)


    def test_labels_clear_of_each_other_and_of_the_curve(self):
        hdr10 = load_frames(os.path.join(EXAMPLES, "hdr10-600.json"))[0]
        bare = dict(hdr10, static={"maxMasteringLum": 0})  # content peak 4000 nits: clips
        cases = [(os.path.basename(p), [p], None) for p in example_files()] + [
            ("cuva-pq-1000 on 300 nits", [os.path.join(EXAMPLES, "cuva-pq-1000.json"),
                                          "--peak", "300"], None),
            ("hlg-1000 on 400 nits", [os.path.join(EXAMPLES, "hlg-1000.json"), "--peak", "400"],
             None),
            ("hdr10 without metadata", ["-"], json.dumps(bare).encode()),
        ]
        for name, args, stdin in cases:
            with self.subTest(case=name):
                svg = run("plot", *args, stdin=stdin).stdout
                self.assertEqual(label_collisions(svg), [])
                root, panels = svg_panels(svg)
                # Both luma tables on one gain scale.
                tops = [[t.text for t in g.iter(SVG_NS + "text") if t.get("class") == "tick"][-1]
                        for g in panels if g.get("id") in ("luma-fine", "luma-coarse")]
                self.assertEqual(len(set(tops)), 1, tops)
                shades = [r for r in panels[0].iter(SVG_NS + "rect")
                          if r.get("class") == "shade clipped" and r.find(SVG_NS + "title")
                          is not None]
                classes = {m.get("class") for m in panels[0].iter()}
                if "sdr" not in name:
                    self.assertIn("peak content-max", classes)
                if name == "hdr10 without metadata":
                    self.assertEqual(len(shades), 1)
                    self.assertIn("clipped: ", shades[0].find(SVG_NS + "title").text)
                    self.assertIn("to 4000 nits reach the screen peak",
                                  shades[0].find(SVG_NS + "title").text)
                elif name == "cuva-pq-1000.json":
                    self.assertEqual(shades, [])
                    self.assertIn("peak content-average", classes)

    def test_png_by_format_or_name(self):
        if shutil.which("rsvg-convert") is None:
            self.skipTest("no rsvg-convert")
        path = os.path.join(EXAMPLES, "hdr10-600.json")
        out = os.path.join(tempfile.mkdtemp(), "plot.png")
        for args in (["--format", "png"], ["--format", "png", "-o", out], ["-o", out]):
            p = run("plot", path, *args)
            data = p.stdout if "-o" not in args else open(out, "rb").read()
            self.assertEqual(data[:8], b"\x89PNG\r\n\x1a\n", args)
            if "-o" in args:
                os.remove(out)
        self.assertTrue(run("plot", path, "--format", "svg", "-o", out).returncode == 0)
        self.assertTrue(open(out, "rb").read().startswith(b"<?xml"))


def pq_inverse(e):
    """Linear light (1.0 = 10000 nits) of a PQ code."""
    p = e ** (1 / 78.84375)
    return (max(p - 0.8359375, 0) / (18.8515625 - 18.6875 * p)) ** (1 / 0.1593017578125)


class Refresh(unittest.TestCase):
    def test_tables(self):
        cases = [[], ["--lut-mode", "1"], ["--screen-type", "2", "--strength", "2"],
                 ["--max-cll", "300", "--max-fall", "400", "--avg-mode", "2"]]
        for args in cases:
            with self.subTest(args=args):
                out = run_json("refresh", *args)
                self.assertEqual(out["check"], 1)
                for name in ("lumaLutFine", "lumaLutCoarse", "satLut", "chromaRatioLut0",
                             "chromaRatioLut1", "chromaRatioLut2"):
                    length, limit = TABLES[name]
                    if name == "lumaLutCoarse":
                        limit = 4095
                    self.assertEqual(len(out["tables"][name]), length, name)
                    self.assertTrue(all(0 <= v <= limit for v in out["tables"][name]), name)
                self.assertEqual(out["curveType"], 6 if "--lut-mode" not in args else 4)

    def test_refused_refresh(self):
        expect_error(self, ["refresh", "--refresh-mode", "0"], "CheckRefreshLut refused")
        out = run_json("refresh", "--refresh-mode", "0", "--force")
        self.assertEqual(out["check"], 0)
        self.assertIn("HDF_LOG_TAG E: [CheckRefreshLut]: HDR refresh error", out["log"])

    def test_svg(self):
        root, panels = svg_panels(run("refresh", "--format", "svg").stdout)
        self.assertEqual(len(panels), 7)
        for g in panels:
            curves = [p for p in g.iter(SVG_NS + "polyline") if p.get("class") == "curve"]
            self.assertEqual(len(curves), 1, g.get("id"))

def ffprobe_json(text):
    """The listing in the layout of ffprobe -of json: keys repeated inside one side-data object as
    ffprobe prints them, integers as numbers, fractions as strings."""
    def value(v):
        return v if v.lstrip("-").isdigit() else json.dumps(v)
    frames, side, out = [], None, []
    for line in text.splitlines():
        if line == "[FRAME]":
            frames.append({"fields": [], "side": []})
        elif line == "[SIDE_DATA]":
            side = []
        elif line == "[/SIDE_DATA]":
            frames[-1]["side"].append(side)
            side = None
        elif "=" in line:
            k, v = line.split("=", 1)
            (side if side is not None else frames[-1]["fields"]).append((k, v))
    for f in frames:
        members = ['"%s": %s' % (k, value(v)) for k, v in f["fields"]]
        sides = ["{\n" + ",\n".join('"%s": %s' % (k, value(v)) for k, v in s) + "\n}"
                 for s in f["side"]]
        if sides:
            members.append('"side_data_list": [\n' + ",\n".join(sides) + "\n]")
        out.append("{\n" + ",\n".join(members) + "\n}")
    return '{\n"frames": [\n' + ",\n".join(out) + "\n]\n}\n"


FRAME_TEXT = ["[FRAME]", "media_type=video", "color_transfer=smpte2084", "[SIDE_DATA]",
              "side_data_type=Mastering display metadata", "max_luminance=10000000/10000",
              "min_luminance=50/10000", "[/SIDE_DATA]", "[SIDE_DATA]",
              "side_data_type=Content light level metadata", "max_content=1000",
              "max_average=400", "[/SIDE_DATA]", "[/FRAME]",
              "[FRAME]", "media_type=audio", "[/FRAME]",
              "[FRAME]", "media_type=video", "color_transfer=smpte2084", "[/FRAME]"]


class ImportForms(unittest.TestCase):
    def test_json_listing_reads_as_the_text(self):
        with open(os.path.join(DATA, "two-sets.ffprobe.txt")) as f:
            text = f.read()
        self.assertEqual(run_json("import-ffprobe", stdin=ffprobe_json(text).encode()),
                         run_json("import-ffprobe", stdin=text.encode()))

    def test_static_side_data_and_frames_without_cuva(self):
        text = "\n".join(FRAME_TEXT) + "\n"
        for form in (text, ffprobe_json(text)):
            with self.subTest(json=form.startswith("{")):
                frames = run_json("import-ffprobe", "--peak", "600", stdin=form.encode())
                # The audio frame is left out; static metadata stays in force.
                self.assertEqual([f["name"] for f in frames],
                                 ["ffprobe frame 0", "ffprobe frame 2"])
                for f in frames:
                    self.assertEqual(f["content"], "hdr10")
                    self.assertEqual(f["static"], {"masteringFlag": 1, "maxMasteringLum": 1000,
                                                   "contentLightFlag": 1, "maxCll": 1000,
                                                   "maxFall": 400, "metadataFlag": 1})
                out = run("frame", stdin=json.dumps(frames).encode()).stdout
                self.assertEqual([o["status"] for o in json.loads(out)], [0, 0])
        hlg = text.replace("smpte2084", "arib-std-b67")
        self.assertEqual([f["content"] for f in run_json("import-ffprobe", stdin=hlg.encode())],
                         ["hlg", "hlg"])

    def test_malformed_numbers_name_their_line(self):
        cuva = open(os.path.join(DATA, "two-sets.ffprobe.txt")).read().splitlines()
        at = next(i for i, l in enumerate(cuva) if l.startswith("minimum_maxrgb="))
        cases = [("minimum_maxrgb=99999999999/4095", "is out of range"),
                 ("minimum_maxrgb=291/0", "has a zero denominator"),
                 ("minimum_maxrgb=-9223372036854775808/4095", "is out of range"),
                 ("minimum_maxrgb=29x/4095", "is not a number"),
                 ("minimum_maxrgb=", "is not a number")]
        for line, fragment in cases:
            with self.subTest(line=line):
                lines = list(cuva)
                lines[at] = line
                expect_error(self, ["import-ffprobe"], "ffprobe output line %d: %s %s" %
                             (at + 1, line, fragment), stdin="\n".join(lines).encode())
        static = list(FRAME_TEXT)
        static[static.index("max_content=1000")] = "max_content=70000"
        expect_error(self, ["import-ffprobe"], "line 11: max_content=70000 is out of range",
                     stdin="\n".join(static).encode())
        expect_error(self, ["import-ffprobe"], "line 3: not JSON",
                     stdin=b'{"frames": [\n{"media_type": "video",\n"x": }]}')


# Each command with each input that is not what it claims, and each failing write: the status,
# the one line on standard error, and nothing on standard output or in the output file.
COMMANDS = {  # command: (arguments before the input, what an empty input says)
    "decode": ([], "empty payload"),
    "encode": ([], "empty, no frames"),
    "import-ffprobe": ([], "no CUVA dynamic-metadata side data found"),
    "frame": ([], "empty, no frames"),
    "plot": ([], "empty, no frames"),
    "analyze": ([], "empty file, no video"),
}


class Failures(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.tmp = self.dir.name
        self.empty = os.path.join(self.tmp, "empty")
        open(self.empty, "w").close()
        self.deep = os.path.join(self.tmp, "deep.json")
        with open(self.deep, "w") as f:
            f.write("[" * 100000 + "]" * 100000)

    def tearDown(self):
        self.dir.cleanup()

    def expect(self, args, status, fragment):
        p = run(*args, ok=False)
        err = p.stderr.decode()
        self.assertEqual(p.returncode, status, err)
        self.assertEqual(p.stdout, b"")
        self.assertEqual(err.count("\n"), 1, err)
        self.assertTrue(err.startswith("tavrel: error: "), err)
        self.assertIn(fragment, err)

    def test_inputs(self):
        missing = os.path.join(self.tmp, "missing.json")
        for cmd, (pre, empty) in COMMANDS.items():
            cases = [(self.tmp, "cannot read %s: is a directory" % self.tmp),
                     ("/dev/zero", "cannot read /dev/zero: not a file"),
                     (self.empty, empty)]
            if cmd != "decode":  # decode takes a missing file for a malformed hex string
                cases.append((missing, "cannot read %s: No such file" % missing))
            if cmd in ("encode", "frame", "plot"):
                cases.append((self.deep, "JSON nested deeper than 256 levels"))
            if cmd == "import-ffprobe":
                with open(self.deep, "w") as f:
                    f.write('{"frames": ' + "[" * 300 + "]" * 300 + "}")
                cases.append((self.deep, "nested deeper than 256 levels"))
            for path, fragment in cases:
                with self.subTest(cmd=cmd, input=path):
                    self.expect([cmd] + pre + [path], 1, fragment)

    def test_usage(self):
        for cmd in list(COMMANDS) + ["refresh"]:
            with self.subTest(cmd=cmd):
                self.expect([cmd, "--no-such-option"], 2, "--no-such-option")
        for args, fragment in [(["refresh", "--max-cll", "65536"], "--max-cll"),
                               (["refresh", "--max-fall", "70000"], "--max-fall"),
                               (["refresh", "--avg-level", "1024"], "--avg-level"),
                               (["refresh", "--max-mastering", "-1"], "--max-mastering"),
                               (["refresh", "--strength", "4294967296"], "--strength"),
                               (["refresh", "--peak", "inf"], "--peak"),
                               (["import-ffprobe", "--peak", "0", "-"], "--peak"),
                               (["import-ffprobe", "--peak", "nan", "-"], "--peak"),
                               (["frame", "--repeat", "0"], "--repeat"),
                               (["no-such-command"], "no-such-command"),
                               ([], "A subcommand is required")]:
            with self.subTest(args=args):
                self.expect(args, 2, fragment)

    def test_writes(self):
        hdr10 = os.path.join(EXAMPLES, "hdr10-600.json")
        runs = {"decode": [sample_hex()], "encode": [os.path.join(EXAMPLES, "cuva-pq-1000.json")],
                "import-ffprobe": [os.path.join(DATA, "two-sets.ffprobe.txt")],
                "frame": [hdr10], "plot": [hdr10], "refresh": [], "stats": [hdr10],
                "compare": [hdr10], "report": [hdr10]}
        for cmd, args in runs.items():
            with self.subTest(cmd=cmd, to="/dev/full"):
                with open("/dev/full", "wb") as full:
                    p = subprocess.run([TOOL, cmd] + args, stdout=full, stderr=subprocess.PIPE)
                self.assertEqual(p.returncode, 1)
                self.assertEqual(p.stderr.decode(),
                                 "tavrel: error: cannot write standard output: No space left on "
                                 "device\n")
            with self.subTest(cmd=cmd, to="closed pipe"):
                r, w = os.pipe()
                os.close(r)
                p = subprocess.run([TOOL, cmd] + args, stdout=w, stderr=subprocess.PIPE)
                os.close(w)
                self.assertEqual((p.returncode, p.stderr), (1, b""))
            with self.subTest(cmd=cmd, to="directory"):
                self.expect([cmd] + args + ["-o", self.tmp], 1,
                            "cannot write %s: is a directory" % self.tmp)
            with self.subTest(cmd=cmd, to="failed run"):
                out = os.path.join(self.tmp, cmd + ".out")
                bad = ["--max-mastering", "x"] if cmd == "refresh" else [self.empty]
                run(cmd, *bad, "-o", out, ok=False)
                self.assertFalse(os.path.exists(out))
                self.assertEqual(sorted(os.listdir(self.tmp)), ["deep.json", "empty"])

    def test_version_and_help(self):
        self.assertRegex(run("--version").stdout.decode(), r"^tavrel \d+\.\d+\.\d+\n$")
        text = run("--help").stdout.decode()
        listed = text.split("Subcommands:\n", 1)[1].splitlines()
        every = list(COMMANDS) + ["refresh", "extract", "inject", "remove", "stats", "compare",
                                  "report", "info", "edit", "sync", "render"]
        self.assertEqual([l.split()[0] for l in listed if l.strip()], every)
        for cmd in every:
            self.assertIn("Usage: tavrel %s" % cmd, run(cmd, "--help").stdout.decode())


def main():
    global TOOL, SOURCE, DATA, EXAMPLES
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    TOOL, SOURCE, group = sys.argv[1], sys.argv[2], sys.argv[3]
    DATA = os.path.join(SOURCE, "tools", "tests", "data")
    EXAMPLES = os.path.join(SOURCE, "examples")
    classes = {"decode": Decode, "encode": Encode, "import": Import, "frame": Frame,
               "plot": Plot, "refresh": Refresh, "import_forms": ImportForms,
               "failures": Failures}
    suite = unittest.TestLoader().loadTestsFromTestCase(classes[group])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
