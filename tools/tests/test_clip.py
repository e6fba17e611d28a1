#!/usr/bin/env python3
"""Tests of the tool's whole-sequence commands: stats, plot --timeline, compare and report (also
opened in a headless Chromium), on the examples and on generated sequences.

Usage: test_clip.py TAVREL_BINARY SOURCE_DIR GROUP
GROUP is one of stats, timeline, compare, report, clip, browser, long, info.
"""
import csv
import io
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import clipgen  # noqa: E402
import test_tool as tt  # noqa: E402
from test_tool import SVG_NS, expect_error, load_frames, run  # noqa: E402

TMP = None
SKIPPED = 77  # the exit status CTest reads as "skipped"
NITS_TICKS = ["0.1", "1", "10", "100", "203", "1000", "4000", "10000"]


def pq_to_nits(e):
    m1, m2 = 2610 / 16384, 2523 / 4096 * 128
    c1, c2, c3 = 3424 / 4096, 2413 / 4096 * 32, 2392 / 4096 * 32
    p = max(e, 0.0) ** (1 / m2)
    return 10000 * (max(p - c1, 0.0) / (c2 - c3 * p)) ** (1 / m1)


def nits_to_pq(y):
    m1, m2 = 2610 / 16384, 2523 / 4096 * 128
    c1, c2, c3 = 3424 / 4096, 2413 / 4096 * 32, 2392 / 4096 * 32
    l = (y / 10000) ** m1
    return ((c1 + c2 * l) / (1 + c3 * l)) ** m2


def f32(x):
    import struct
    return struct.unpack("f", struct.pack("f", x))[0]


def generated(count, name, seed=14):
    path = os.path.join(TMP, name)
    if not os.path.exists(path):
        clipgen.write(count, path, seed)
    return path


def frame_outputs(path, *args):
    """`frame` output of every frame, refused ones included (--keep-going names them on
    standard error)."""
    p = run("frame", "--keep-going", path, *args, ok=False)
    if p.returncode != 0:
        raise AssertionError("tavrel frame %s: exit %d, %r" % (path, p.returncode, p.stderr))
    out = p.stdout.decode()
    try:
        doc = json.loads(out)
        return doc if isinstance(doc, list) else [doc]
    except json.JSONDecodeError:
        return [json.loads(l) for l in out.splitlines()]


def stats_rows(path, *args, stdin=None):
    return [json.loads(l) for l in
            run("stats", "-f", "jsonl", path, *args, stdin=stdin).stdout.splitlines()]


def curve_without_limits(frame):
    c = dict(frame["curve"])
    c.pop("limits")
    return c


DECODER_ERRORS = ("system_start_code error", "toneMappingParamNum decode error",
                  "lose CUVA metadata")


def sequence_inputs():
    return tt.example_files() + [generated(60, "seq60.jsonl")]


class Stats(unittest.TestCase):
    def test_rows_agree_with_frame_output(self):
        for path in sequence_inputs():
            with self.subTest(input=os.path.basename(path)):
                frames, rows = frame_outputs(path), stats_rows(path)
                docs = load_frames(path)
                self.assertEqual(len(rows), len(frames))
                last_ran, chosen_before = None, None
                for i, (f, r, doc) in enumerate(zip(frames, rows, docs)):
                    where = "frame %d" % i
                    self.assertEqual((r["index"], r["name"], r["content"]),
                                     (i, f["name"], f["content"]), where)
                    refused = any(e in l for l in f["log"] for e in DECODER_ERRORS) \
                        and f["contentType"] <= 1
                    self.assertEqual(r["accepted"], f["status"] == 0 and not refused, where)
                    self.assertEqual(r["reason"] != "", not r["accepted"], where)
                    if f["status"] != 0:
                        self.assertFalse(r["changed"], where)
                        self.assertIsNone(r["sourcePeakNits"], where)
                        continue
                    # changed: against the last frame the engine ran.
                    if last_ran is None:
                        self.assertTrue(r["changed"], where)
                    else:
                        differs = f["register"] != last_ran["register"] or \
                            curve_without_limits(f) != curve_without_limits(last_ran)
                        self.assertEqual(r["changed"], differs, where)
                    last_ran = f
                    lim = f["curve"]["limits"]
                    self.assertEqual(r["screenPeakNits"], lim["maxDisplayLum"], where)
                    sat = f["register"]["satLut"]
                    self.assertEqual(r["saturation"], set(sat) != {1024}, where)
                    t = f["contentType"]
                    if t <= 1:
                        self.assertAlmostEqual(r["sourcePeakNits"],
                                               pq_to_nits(lim["maxSourcePq"]), delta=1e-3)
                    elif t <= 3:
                        self.assertAlmostEqual(r["sourcePeakNits"], pq_to_nits(25 / 32),
                                               delta=1e-3)
                    else:
                        self.assertIsNone(r["sourcePeakNits"], where)
                    if t <= 1 and r["accepted"]:
                        el = f["dynamic"]["elements"]
                        for k in ("average_maxrgb", "maximum_maxrgb"):
                            self.assertAlmostEqual(r[k + "Nits"], pq_to_nits(el[k] / 4095),
                                                   delta=1e-3)
                        self.assertEqual(r["contentPeakNits"], r["maximum_maxrgbNits"])
                        gains = el.get("color_saturation_gain", []) \
                            if el["color_saturation_mapping_flag"] else []
                        self.assertEqual(r["saturationGains"], gains, where)
                    if t <= 3 and r["contentPeakNits"] is not None:
                        self.assertEqual(r["clips"], r["outNitsAtContentPeak"] >
                                         r["screenPeakNits"] * 1.001, where)
                        self.assertAlmostEqual(r["compression"], r["contentPeakNits"] /
                                               r["screenPeakNits"], delta=1e-12)
                    # The chosen set: kept with the curve by lutMode 1 and 2; else one of the
                    # sets with base parameters made for a screen other than 100 nits, and the
                    # curve carries its exponents.
                    if t <= 1:
                        if f["lutMode"] != 0:
                            self.assertEqual(r["chosenSet"], chosen_before, where)
                        else:
                            sets = f.get("dynamic", {}).get("elements", {}).get(
                                "parameter_sets", []) if r["accepted"] else []
                            usable = [k for k, s in enumerate(sets) if s["Base_flag"] == 1 and
                                      s["targeted_system_display_maximum_luminance"] not in (0,
                                                                                             2080)]
                            if not usable:
                                self.assertIsNone(r["chosenSet"], where)
                            if r["chosenSet"] is not None:
                                s = sets[r["chosenSet"]]
                                self.assertIn(r["chosenSet"], usable, where)
                                for k, e in (("m", "mm"), ("n", "mn")):
                                    self.assertEqual(f32(f["curve"][k]), f32(s[e] * 0.1), where)
                                self.assertAlmostEqual(r["chosenSetPeakNits"], pq_to_nits(
                                    s["targeted_system_display_maximum_luminance"] / 4095),
                                    delta=1e-3)
                        chosen_before = r["chosenSet"]
                    # The luma gains the tables give at 100 and 203 nits.
                    if t <= 3 and t != 1 and t != 3:
                        reg = f["register"]
                        for nits, key in ((100, "gainAt100"), (203, "gainAt203")):
                            code = (nits / 10000) ** (1 / 1.8) * 65536
                            if code < 2017:
                                table, pos = reg["lumaLutFine"], (code - 1) / 32
                            else:
                                table, pos = reg["lumaLutCoarse"], (code - 2017) / 256
                            k = int(pos)
                            g = table[k] + (table[k + 1] - table[k]) * (pos - k)
                            self.assertAlmostEqual(r[key], g / 1024, delta=1e-9, msg=where)

    def test_clipping_at_screens_around_the_content_peak(self):
        """A frame clips when the curve takes its content peak more than 0.1 % above the screen
        peak; a curve built to meet the peak exactly does not."""
        cuva = {"content": "cuva-pq", "dynamic": {"elements": tt.elements(
            stats=(0, 1000, 0, 3079))}}  # no parameter sets: the base curve, low estimate
        peak = pq_to_nits(3079 / 4095)
        hdr10 = lambda cll: {"content": "hdr10", "static": {"maxMasteringLum": 1000,
                                                            "maxCll": cll, "maxFall": 400}}
        cases = [  # frame, screen peak, content peak, where it comes from, clips
            (cuva, peak * 0.995, peak, "maximum_maxrgb", True),
            (cuva, peak, peak, "maximum_maxrgb", False),
            (cuva, peak * 1.005, peak, "maximum_maxrgb", False),
            (hdr10(1000), 600, 1000, "maxCll", False),
            (hdr10(1500), 600, 1500, "maxCll", True),
            (hdr10(0), 600, 1000, "mastering", False),
            ({"content": "hdr10"}, 600, 4000, "mastering", True),
        ]
        for frame, screen, content, source, clips in cases:
            with self.subTest(content=frame["content"], screen=screen, peak=content):
                doc = dict(frame, screen={"peak": screen})
                r = stats_rows("-", stdin=json.dumps(doc).encode())[0]
                self.assertAlmostEqual(r["contentPeakNits"], content, delta=content * 1e-9)
                self.assertEqual(r["contentPeakFrom"], source)
                self.assertAlmostEqual(r["compression"], content / screen, delta=1e-9)
                self.assertEqual(r["clips"], clips, r["outNitsAtContentPeak"])
                if clips:
                    # Content from the crossing up to the content peak lands on the maximum.
                    above = r["clipsAboveNits"]
                    self.assertLess(above, content)
                    self.assertGreater(above, r["outNitsAt203"])
                else:
                    self.assertIsNone(r["clipsAboveNits"])
                    self.assertLessEqual(r["outNitsAtContentPeak"], screen * 1.001)
        # The curve at the content peak on a screen of exactly that peak meets it to rounding.
        r = stats_rows("-", "--peak", repr(peak), stdin=json.dumps(cuva).encode())[0]
        self.assertAlmostEqual(r["outNitsAtContentPeak"], peak, delta=peak * 1e-5)

    def test_generated_sequence_covers_the_cases(self):
        rows = stats_rows(generated(60, "seq60.jsonl"))
        self.assertGreater(sum(not r["accepted"] for r in rows), 0)
        self.assertGreater(sum(r["status"] != 0 for r in rows), 0)
        self.assertGreater(sum(r["changed"] for r in rows), 5)
        self.assertGreater(sum(not r["changed"] for r in rows), 20)
        self.assertGreater(len({r["chosenSet"] for r in rows if r["content"] == "cuva-pq"}), 1)
        self.assertGreater(sum(r["saturation"] for r in rows), 0)
        self.assertGreater(sum(not r["saturation"] for r in rows), 0)

    def test_summary_counts_the_rows(self):
        path = generated(60, "seq60.jsonl")
        rows = stats_rows(path)
        p = run("stats", "--summary", "-o", os.path.join(TMP, "rows.csv"), path, ok=False)
        self.assertEqual(p.returncode, 0, p.stderr)
        text = p.stderr.decode()
        refused = [r["index"] for r in rows if not r["accepted"]]
        ran = [r for r in rows if r["status"] == 0]
        self.assertIn("frames: 60\n", text)
        self.assertIn("refused frames: %d (" % len(refused), text)
        listed = text.split("refused frames: ")[1].split("(")[1].split(")")[0]
        indices = []
        for part in listed.split(", "):
            a, _, b = part.partition("-")
            indices += list(range(int(a), int(b or a) + 1))
        self.assertEqual(indices, refused)
        self.assertIn("curve changes: %d\n" % sum(r["changed"] for r in ran[1:]), text)
        clipping = [r["index"] for r in ran if r["clips"]]
        self.assertIn("more than 0.1 %%): %d (the first: frame %d)\n" % (
            len(clipping), clipping[0]), text)
        worst = max(r["compression"] for r in ran if r["compression"] is not None)
        self.assertIn("largest compression: %.3g× (content peak / screen peak" % worst, text)

    def test_ranges_shapes_and_formats_give_the_same_rows(self):
        path = generated(60, "seq60.jsonl")
        rows = stats_rows(path)
        array = os.path.join(TMP, "seq60.json")
        with open(array, "w") as f:
            json.dump(load_frames(path), f, indent=1)
        self.assertEqual(stats_rows(array), rows)
        # A frame file named by a path that is a pipe is read once, as it comes.
        for name in (path, array):
            with open(name, "rb") as f:
                piped = run("stats", "-f", "jsonl", "/dev/stdin", stdin=f.read()).stdout
            self.assertEqual([json.loads(l) for l in piped.splitlines()], rows, name)
        # Rows of a range equal those of the whole run: earlier frames still run.
        for arg, part in (("10:20", rows[10:20]), ("50:", rows[50:]), (":3", rows[:3]),
                          ("7", rows[7:8])):
            self.assertEqual(stats_rows(path, "--frames", arg), part, arg)
        table = list(csv.DictReader(io.StringIO(run("stats", path).stdout.decode())))
        self.assertEqual(len(table), len(rows))
        for c, r in zip(table, rows):
            self.assertEqual(int(c["index"]), r["index"])
            self.assertEqual(c["changed"], "1" if r["changed"] else "0")
            if r["sourcePeakNits"] is None:
                self.assertEqual(c["sourcePeakNits"], "")
            else:
                self.assertAlmostEqual(float(c["sourcePeakNits"]), r["sourcePeakNits"],
                                       delta=r["sourcePeakNits"] * 1e-5)
        # The screen option applies to every frame (and is clamped as the engine clamps it).
        for peak, used in (("600", 600), ("100", 203)):
            peaked = stats_rows(path, "--peak", peak)
            self.assertEqual({r["screenPeakNits"] for r in peaked if r["content"] == "cuva-pq"
                              and r["status"] == 0}, {used})

    def test_errors(self):
        path = generated(60, "seq60.jsonl")
        for args, fragment in ((["--frames", "5:2"], "--frames: 5:2"),
                               (["--frames", "a:"], "--frames: a:")):
            p = run("stats", path, *args, ok=False)
            self.assertEqual((p.returncode, p.stdout), (2, b""))
            self.assertIn(fragment, p.stderr.decode())
        # A broken line ends the stream with its line number, after the rows before it.
        lines = open(path).read().splitlines()
        broken = "\n".join(lines[:2] + ['{"content": "cuva-pq",'] + lines[3:]) + "\n"
        p = run("stats", "-f", "jsonl", "-", stdin=broken.encode(), ok=False)
        self.assertEqual(p.returncode, 1)
        self.assertIn("- line 3: not JSON", p.stderr.decode())
        self.assertEqual(len(p.stdout.splitlines()), 2)


def svg_root(data):
    return ET.fromstring(data)


class Timeline(unittest.TestCase):
    def test_ticks_markers_and_band(self):
        path = generated(60, "seq60.jsonl")
        rows = stats_rows(path)
        root = svg_root(run("plot", "--timeline", path).stdout)
        ticks = [t for t in root.iter(SVG_NS + "text") if "nits-tick" in t.get("class", "")]
        self.assertEqual([t.text for t in ticks], NITS_TICKS)
        # PQ-spaced: the tick heights are a linear function of the PQ codes of their nits.
        ys = [float(t.get("y")) for t in ticks]
        pqs = [nits_to_pq(float(t.text)) for t in ticks]
        slope = (ys[-1] - ys[0]) / (pqs[-1] - pqs[0])
        for y, q in zip(ys, pqs):
            self.assertAlmostEqual(y, ys[0] + slope * (q - pqs[0]), delta=0.11)
        # Time ticks at round times, evenly placed (the frames are 25 per second).
        times = [t for t in root.iter(SVG_NS + "text") if "time-tick" in t.get("class", "")]
        seconds = [float(t.get("data-seconds")) for t in times]
        step = seconds[1] - seconds[0]
        self.assertIn(round(step, 6), (0.1, 0.2, 0.5, 1, 2, 5, 10))
        self.assertEqual([t.text for t in times], ["%.1f s" % (k * step) for k in range(len(times))])
        xs = [float(t.get("x")) for t in times]
        for k, x in enumerate(xs):
            self.assertAlmostEqual(x, xs[0] + k * (xs[1] - xs[0]), delta=0.2)
        # One frame per column: a marker for every refused frame and every curve change.
        marks = lambda kind: sorted(int(m.get("data-first")) for m in root.iter()
                                    if m.get("class") == "marker " + kind)
        self.assertEqual(marks("refused"), [r["index"] for r in rows if not r["accepted"]])
        ran = [r for r in rows if r["status"] == 0]
        self.assertEqual(marks("change"), [r["index"] for r in rows[1:] if r["changed"]])
        self.assertTrue(ran[0]["changed"])
        # The saturation band covers every frame with its state.
        covered = {}
        for rect in root.iter(SVG_NS + "rect"):
            cls = rect.get("class", "")
            if cls.startswith("saturation-band"):
                a, b = rect.find(SVG_NS + "title").text.split("frames ")[1].split("-")
                for i in range(int(a), int(b) + 1):
                    covered[i] = cls.endswith(" on")
        self.assertEqual(covered, {r["index"]: r["saturation"] for r in rows})
        series = {g.get("id") for g in root.iter(SVG_NS + "g") if g.get("class") == "series-group"
                  and g.find(SVG_NS + "polygon") is not None}
        self.assertEqual(series, {"series-content-peak", "series-avg-maxrgb",
                                  "series-screen-peak", "series-out-at-content",
                                  "series-out-at-source", "series-set-peak"})
        # The screen peak and the output at the source peak are often equal: both dashed
        # edges of their own, drawn after the other lines.
        groups = [g.get("id") for g in root.iter(SVG_NS + "g") if g.get("class") == "series-group"]
        self.assertEqual(groups[-2:], ["series-out-at-source", "series-screen-peak"])
        for g in root.iter(SVG_NS + "g"):
            if g.get("id") in ("series-screen-peak", "series-out-at-source"):
                self.assertIsNotNone(g.find(SVG_NS + "polyline"))
        # The clipping band marks the frames that clip, one column each.
        clipped = sorted(int(r.get("data-first")) for r in root.iter(SVG_NS + "rect")
                         if r.get("class") == "clip-band")
        self.assertEqual(clipped, [r["index"] for r in rows if r["clips"]])
        self.assertGreater(len(clipped), 0)
        # The legend names every line, mark and band.
        legend = next(g for g in root.iter(SVG_NS + "g") if g.get("id") == "legend")
        texts = " | ".join(t.text for t in legend.iter(SVG_NS + "text"))
        for words in ("content peak", "average maxrgb", "screen peak 1000 nits",
                      "curve output at the content peak", "curve output at the source peak",
                      "chosen set's target peak", "refused frame(s)", "changed",
                      "saturation mapping on", "saturation mapping off", "clips: share"):
            self.assertIn(words, texts)

    def test_several_screens(self):
        path = generated(60, "seq60.jsonl")
        root = svg_root(run("plot", "--timeline", "--peak", "300,600,1000", path).stdout)
        ids = {g.get("id") for g in root.iter(SVG_NS + "g")}
        for sc, peak in enumerate((300, 600, 1000)):
            suffix = "-s%d" % sc if sc else ""
            self.assertIn("series-screen-peak" + suffix, ids)
            self.assertIn("series-out-at-content" + suffix, ids)
            rows = stats_rows(path, "--peak", str(peak))
            band = next(g for g in root.iter(SVG_NS + "g") if g.get("id") == "clipping" + suffix)
            self.assertEqual(sorted(int(r.get("data-first")) for r in band.iter(SVG_NS + "rect")
                                    if r.get("class") == "clip-band"),
                             [r["index"] for r in rows if r["clips"]], peak)
        legend = " ".join(t.text for t in root.iter(SVG_NS + "text"))
        for peak in (300, 600, 1000):
            self.assertIn("screen %d nits: its peak" % peak, legend)
        p = run("plot", path, "--peak", "300,600", ok=False)
        self.assertEqual(p.returncode, 2)
        self.assertIn("with --timeline only", p.stderr.decode())

    def test_range_and_png(self):
        path = generated(60, "seq60.jsonl")
        root = svg_root(run("plot", "--timeline", "--frames", "20:30", path).stdout)
        self.assertEqual((root.get("data-first"), root.get("data-end")), ("20", "30"))
        png = os.path.join(TMP, "timeline.png")
        if shutil.which("rsvg-convert"):
            run("plot", "--timeline", "--format", "png", "-o", png, path)
            with open(png, "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        else:
            expect_error(self, ["plot", "--timeline", "--format", "png", "-o", png, path],
                         "needs rsvg-convert")


class Compare(unittest.TestCase):
    def test_differences_match_the_frames(self):
        one = os.path.join(tt.EXAMPLES, "cuva-pq-1000.json")
        seq = os.path.join(tt.EXAMPLES, "cuva-pq-sequence.jsonl")
        hdr = os.path.join(tt.EXAMPLES, "hdr10-600.json")

        def with_peak(path, peak):
            frame = load_frames(path)[0]
            frame["screen"] = {"peak": peak}
            out = os.path.join(TMP, "peak%d.json" % peak)
            with open(out, "w") as f:
                json.dump(frame, f)
            return frame_outputs(out)[0]

        cases = [
            ("same frame", [one, one], frame_outputs(one)[0], frame_outputs(one)[0]),
            ("two indices", [seq, "--frame", "0", "--frame2", "2"], frame_outputs(seq)[0],
             frame_outputs(seq)[2]),
            ("two screens", [one, "--peak", "600", "--peak2", "1000"], with_peak(one, 600),
             with_peak(one, 1000)),
            ("two files", [one, hdr], frame_outputs(one)[0], frame_outputs(hdr)[0]),
        ]
        for name, args, fa, fb in cases:
            with self.subTest(case=name):
                out = tt.run_json("compare", "--format", "json", *args)
                d = out["differences"]
                for table in ("lumaLutFine", "lumaLutCoarse", "satLut"):
                    a, b = fa["register"][table], fb["register"][table]
                    # Over the entries that sample 0..10,000 nits: the last seven coarse
                    # entries lie above the signal's range.
                    inside = len(a) - 7 if table == "lumaLutCoarse" else len(a)
                    worst = max(abs(x - y) for x, y in zip(a[:inside], b[:inside]))
                    self.assertEqual(d[table]["maxDifferenceEntries"], worst, table)
                    self.assertAlmostEqual(d[table]["maxDifferencePercent"], worst / 10.24)
                    for k in ("atEntryInputNits", "atInputNits"):
                        self.assertLessEqual(d[table][k], 10000, (table, k))
                self.assertEqual(out["a"]["name"], fa["name"])
                self.assertEqual(out["b"]["name"], fb["name"])
                if name == "same frame":
                    self.assertEqual(d["curve"]["maxDifferenceNits"], 0)
                    self.assertEqual(d["lumaLutCoarse"]["maxDifferenceNits"], 0)
                else:
                    self.assertGreater(d["curve"]["maxDifferenceNits"], 1)
        svg = svg_root(run("compare", one, "--peak", "600", "--peak2", "1000").stdout)
        panels = [g for g in svg.iter(SVG_NS + "g") if g.get("class") == "panel"]
        self.assertEqual([g.get("id") for g in panels],
                         ["tone-curve", "luma-fine", "luma-coarse", "saturation"])
        for g in panels:
            self.assertEqual(len(g.findall(SVG_NS + "polyline")), 2, g.get("id"))
            note = next(t.text for t in g.iter(SVG_NS + "text") if t.get("class") == "note")
            self.assertRegex(note, r"^largest difference: [0-9.]+ (gain units \([0-9.]+ %\)|"
                             r"nits out) at [0-9.]+ nits", g.get("id"))
        # Each frame's screen peak as a line across the curve panel.
        levels = sorted(l.find(SVG_NS + "title").text for l in panels[0].iter(SVG_NS + "line")
                        if "level" in l.get("class", ""))
        self.assertEqual(levels, ["A: screen peak 600 nits", "B: screen peak 1000 nits"])
        ticks = [t.text for t in panels[0].iter(SVG_NS + "text")
                 if "x-tick" in t.get("class", "")]
        self.assertEqual([t.split(" ")[0] for t in ticks], NITS_TICKS)

    def test_errors(self):
        seq = os.path.join(tt.EXAMPLES, "cuva-pq-sequence.jsonl")
        expect_error(self, ["compare", seq, "--frame", "9"], "has 4 frame(s)")


def report_data(html):
    start = html.index('<script type="application/json" id="frame-data">') + 48
    return json.loads(html[start:html.index("</script>", start)])


class Report(unittest.TestCase):
    def check_self_contained(self, html):
        # Nothing is loaded from elsewhere: the only URL is the SVG namespace, the only sources
        # the strip's PNG data.
        self.assertEqual(html.count("src="), html.count('src="data:image/png;base64,'))
        for marker in ("href=", "<link", "@import", "url(", "fetch(", "XMLHttpRequest"):
            self.assertNotIn(marker, html)
        urls = {w for w in html.replace('"', " ").replace("'", " ").split() if "://" in w}
        self.assertEqual(urls, {"http://www.w3.org/2000/svg"})

    def test_every_frame_embedded_for_a_short_run(self):
        path = generated(60, "seq60.jsonl")
        rows = stats_rows(path)
        html = run("report", path).stdout.decode()
        self.check_self_contained(html)
        data = report_data(html)
        self.assertEqual([f["row"] for f in data], [r for r in rows if r["status"] == 0])
        self.assertIn('id="summary-frames">60<', html)
        self.assertIn('data-stride="1"', html)
        # The raw keys live in the JSON download only; the page's summary is in words.
        opening = '<script type="application/json" id="summary-data">'
        start = html.index(opening) + len(opening)
        raw = json.loads(html[start:html.index("</script>", start)])
        self.assertEqual(raw["frames"], 60)
        visible = html[:html.index('<script type="application/json"')]
        for key in raw:
            self.assertNotIn(">" + key + "<", visible)
        self.assertIn(">Frames the screen clips<", visible)

    def test_one_frame_in_k_for_a_long_run(self):
        path = generated(4000, "seq4000.jsonl")
        html = run("report", path).stdout.decode()
        self.check_self_contained(html)
        data = report_data(html)
        self.assertIn('data-stride="4"', html)
        self.assertIn("one frame in 4 is embedded", html)
        self.assertTrue(all(f["row"]["index"] % 4 == 0 for f in data))
        self.assertLessEqual(len(data), 1000)
        self.assertGreater(len(data), 900)
        self.assertIn('data-end="4000"', html)  # the timeline holds every frame


class Clip(unittest.TestCase):
    """A video file goes to every command as the frames extract reads from it."""

    def test_commands_read_clips_as_their_frames(self):
        clip = os.path.join(tt.DATA, "two-sets.hevc")
        frames = os.path.join(TMP, "two-sets.jsonl")
        run("extract", clip, "--peak", "600", "-o", frames)
        same = lambda *args: (run(*(a if a != "INPUT" else clip for a in args)).stdout,
                              run(*(a if a != "INPUT" else frames for a in args)).stdout)
        for args in (["stats", "-f", "jsonl", "INPUT", "--peak", "600", "--no-pictures"],
                     ["frame", "INPUT", "--peak", "600", "--frames", "1:"],
                     ["plot", "INPUT", "--peak", "600", "--frame", "1"],
                     ["compare", "INPUT", "--frame", "0", "--frame2", "2", "--peak", "600",
                      "--format", "json"]):
            with self.subTest(command=args[0]):
                a, b = same(*args)
                if args[0] == "compare":
                    a, b = json.loads(a)["differences"], json.loads(b)["differences"]
                self.assertEqual(a, b)
        a, b = same("plot", "--timeline", "INPUT", "--peak", "600", "--no-pictures")
        strip = lambda svg: [e.attrib for e in svg_root(svg).iter() if e.tag != SVG_NS + "text"]
        self.assertEqual(strip(a), strip(b))  # the same drawing under another title
        a, b = same("report", "INPUT", "--peak", "600", "--no-pictures")
        self.assertEqual(report_data(a.decode()), report_data(b.decode()))
        rows = stats_rows(clip, "--peak", "600")
        self.assertEqual([r["pts"] for r in rows], [0.0, 0.04, 0.08])
        self.assertEqual({r["screenPeakNits"] for r in rows}, {600})
        # Of a clip, stats adds the share of clipped pixels that render measures.
        measured = os.path.join(TMP, "two-sets.render.jsonl")
        run("render", clip, "--peak", "600", "--transfer", "pq", "-f", "rgb48", "-o", "/dev/null",
            "--stats", measured)
        shares = [json.loads(l)["clippedShare"] for l in open(measured)]
        self.assertEqual([r["clippedPixelShare"] for r in rows], shares)
        self.assertEqual([r["clippedPixelShare"] for r in stats_rows(frames)], [None] * 3)


NODE_DIR = None


def scene_clip():
    """A 48-picture PQ clip of three scenes (dim, mid and bright) with CUVA metadata from
    analyze; None without ffmpeg and libx265."""
    path = os.path.join(TMP, "scenes.mkv")
    if os.path.exists(path):
        return path
    if shutil.which("ffmpeg") is None:
        return None
    plain = os.path.join(TMP, "scenes-plain.mkv")
    x265 = ("colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc:log-level=error:"
            "master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)"
            "L(40000000,50):max-cll=4000,400:hdr10=1:repeat-headers=1")
    scenes = "".join("[0:v]trim=start_frame=%d:end_frame=%d,setpts=PTS-STARTPTS,"
                     "eq=brightness=%g:contrast=%g[s%d];" % (16 * k, 16 * k + 16, b, c, k)
                     for k, (b, c) in enumerate(((-0.35, 0.6), (-0.1, 0.9), (0.05, 1.2))))
    p = subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc2=size=128x72:rate=24", "-filter_complex",
                        scenes + "[s0][s1][s2]concat=n=3:v=1,format=yuv420p10le[v]",
                        "-map", "[v]", "-frames:v", "48", "-c:v", "libx265", "-x265-params", x265,
                        plain], capture_output=True)
    if p.returncode != 0:
        return None
    frames = os.path.join(TMP, "scenes.jsonl")
    run("analyze", plain, "--peak", "600", "-o", frames)
    run("inject", plain, frames, "-o", path)
    return path


def browser_or_skip(test):
    chromium = shutil.which("chromium")
    if chromium is None:
        test.skipTest("no chromium: install the Debian package chromium (scripts/setup.sh does)")
    if shutil.which("node") is None or not os.path.isdir(os.path.join(NODE_DIR, "node_modules",
                                                                      "puppeteer-core")):
        test.skipTest("no node or puppeteer-core: run scripts/setup.sh")
    return chromium


def open_in_browser(chromium, html_path, frame, screenshot=None):
    args = ["node", os.path.join(NODE_DIR, "open_report.js"), chromium, html_path, str(frame)]
    if screenshot:
        args.append(screenshot)
    p = subprocess.run(args, capture_output=True, timeout=180)
    if p.returncode != 0:
        raise AssertionError("browser run failed: " + p.stderr.decode())
    return json.loads(p.stdout)


class Browser(unittest.TestCase):
    def test_report_in_chromium(self):
        chromium = browser_or_skip(self)
        hdr10 = load_frames(os.path.join(tt.EXAMPLES, "hdr10-600.json"))[0]
        hdr10["static"].update(minMasteringLum=0.005, whitePoint=[0.3127, 0.329],
                               masteringPrimaries={"red": [0.68, 0.32], "green": [0.265, 0.69],
                                                   "blue": [0.15, 0.06]})
        mastered = os.path.join(TMP, "hdr10-mastered.json")
        with open(mastered, "w") as f:
            json.dump(hdr10, f)
        clip = scene_clip()
        cases = [(generated(60, "seq60.jsonl"), 17),
                 (os.path.join(tt.EXAMPLES, "cuva-pq-sequence.jsonl"), 2),
                 (os.path.join(tt.EXAMPLES, "cuva-pq-1000.json"), 0),
                 (mastered, 0)] + ([(clip, 30)] if clip else [])
        for path, frame in cases:
            with self.subTest(input=os.path.basename(path)):
                html = os.path.join(TMP, "report-%s.html" % os.path.basename(path))
                args = ["--peak", "600"] if path == clip else []
                run("report", path, "-o", html, *args)
                page = open_in_browser(chromium, html, frame)
                rows = stats_rows(path, *args)
                self.assertEqual(page["consoleErrors"], [])
                self.assertEqual(page["requests"], [])
                self.assertGreaterEqual(page["timelinePolygons"], 2)
                self.assertEqual(page["timelineTicks"], NITS_TICKS)
                # The page opens on a frame: the first that clips, else the most compressed.
                clipping = [r["index"] for r in rows if r["clips"]]
                first = clipping[0] if clipping else max(
                    (r for r in rows if r["compression"] is not None),
                    key=lambda r: r["compression"])["index"]
                self.assertTrue(page["initialTitle"].startswith("Frame %d " % first),
                                page["initialTitle"])
                self.assertEqual(page["initialCurves"], 1)
                # The legend is HTML, at least 11 px, and names the bands.
                self.assertTrue(page["legendFontPx"] and min(page["legendFontPx"]) >= 11)
                self.assertTrue(any("clips" in t for t in page["legendTexts"]))
                # Numbers outside the run and text are refused with a message.
                for r in page["refused"]:
                    self.assertNotEqual(r["message"], "", r)
                    self.assertEqual(r["title"], page["initialTitle"], r)
                self.assertIn("outside this run", page["refused"][1]["message"])
                self.assertTrue(page["frameTitle"].startswith("Frame %d " % frame),
                                page["frameTitle"])
                self.assertEqual(page["curveDrawn"], 1)
                self.assertEqual(page["clickedTitle"], page["frameTitle"])
                self.assertEqual((page["cursor"]["frame"], page["cursor"]["visibility"]),
                                 (str(frame), "visible"))
                row = rows[frame]
                self.assertEqual(float(page["sourcePeak"]), row["sourcePeakNits"])
                # Labels for people, numbers with their units.
                for label in page["labels"]:
                    self.assertRegex(label, r"^[A-Z][a-z]", label)
                    self.assertNotIn("Nits", label)
                values = dict(zip(page["labels"], page["values"]))
                self.assertRegex(values["Screen peak"], r"^[0-9,]+ nits$")
                self.assertRegex(values["Compression (content peak / screen peak)"],
                                 r"^[0-9.]+ ×$")
                self.assertEqual(values["Clips"].startswith("yes"), row["clips"])
                # The saturation gains are drawn when the table holds any, else said to be off.
                self.assertEqual((page["saturationDrawn"], page["saturationOff"]),
                                 (1, 0) if row["saturation"] else (0, 1))
                # A clip gets the picture strip: a figure per scene with both pictures, and the
                # chosen frame's scene marked.
                if path == clip:
                    figures = page["stripFigures"]
                    self.assertEqual(len(figures), 3, figures)
                    self.assertEqual([(f["first"], f["end"]) for f in figures],
                                     [(0, 16), (16, 32), (32, 48)])
                    for f in figures:
                        self.assertEqual(f["images"], [{"loaded": True, "png": True}] * 2)
                    self.assertEqual(page["chosenFigures"], 1)
                    self.assertTrue(page["stripClickedTitle"].startswith(
                        "Frame %s " % page["stripClickedFrame"]), page["stripClickedTitle"])
                    self.assertTrue(all(0 <= r["clippedPixelShare"] <= 1 for r in rows))
                else:
                    self.assertEqual(page["stripFigures"], [])
                if path == mastered:
                    self.assertEqual(page["staticLabels"][:3],
                                     ["Mastering primaries", "Mastering white point",
                                      "Mastering luminance"])


class Info(unittest.TestCase):
    """info reads a clip's packets and parameter sets: what ffprobe and extract say of it."""

    def setUp(self):
        self.clip = scene_clip()
        if self.clip is None:
            self.skipTest("no ffmpeg with libx265")

    def test_forms_and_coverage(self):
        # A copy in which pictures 10-19 lose their CUVA metadata and 20-29 carry the two-set
        # sample payload.
        frames = [json.loads(l) for l in run("extract", self.clip).stdout.splitlines()]
        sample = tt.sample_hex()
        for k in range(10, 20):
            frames[k].pop("dynamic")
        for k in range(20, 30):
            frames[k]["dynamic"] = {"hex": sample}
        edited = os.path.join(TMP, "info-edited.mkv")
        run("inject", self.clip, "-", "-o", edited,
            stdin="".join(json.dumps(f) + "\n" for f in frames).encode())
        mp4 = os.path.join(TMP, "info-edited.mp4")
        hevc = os.path.join(TMP, "info-edited.hevc")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", edited, "-c", "copy", mp4], check=True)
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", edited, "-c", "copy", "-bsf:v",
                        "hevc_mp4toannexb", "-f", "hevc", hevc], check=True)
        extracted = [json.loads(l) for l in run("extract", edited).stdout.splitlines()]
        hexes = [f["dynamic"]["hex"] for f in extracted if "dynamic" in f]
        for path in (edited, mp4, hevc):
            with self.subTest(form=os.path.splitext(path)[1]):
                info = tt.run_json("info", "--format", "json", path)
                self.assertEqual((info["width"], info["height"], info["bitDepth"]), (128, 72, 10))
                self.assertEqual((info["frames"], info["framesCounted"]), (48, True))
                self.assertAlmostEqual(info["frameRate"], 24, places=6)
                self.assertAlmostEqual(info["durationSeconds"], 2.0, delta=1e-3)
                self.assertEqual((info["transfer"], info["primaries"], info["matrix"]), (16, 9, 9))
                self.assertEqual(info["range"], "limited")
                # The static metadata as extract keeps it.
                want = {k: v for k, v in extracted[0]["static"].items() if not k.endswith("Flag")}
                self.assertEqual(info["static"], want)
                self.assertEqual(info["static"]["minMasteringLum"], 0.005)
                c = info["cuva"]
                self.assertEqual((c["frames"], c["of"], c["first"], c["last"]), (38, 48, 0, 47))
                self.assertEqual(c["distinctPayloads"], len(set(hexes)))
                self.assertEqual(c["framesByParameterSets"], {"0": 28, "2": 10})
                self.assertEqual([(p["code"], p["sets"]) for p in c["targetPeaks"]],
                                 [(2080, 10), (3079, 10)])
                self.assertTrue(info["summary"].startswith(
                    "PQ, BT.2020, mastering 4,000 nits / 0.005, MaxCLL 4,000, CUVA on 38 of 48 "
                    "frames"), info["summary"])
                text = run("info", path).stdout.decode()
                self.assertEqual(text.splitlines()[0], path + ": " + info["summary"])
        # --quick: the headers and the first two seconds; the count as the container states it.
        quick = tt.run_json("info", "--quick", "--format", "json", mp4)
        self.assertTrue(quick["quick"])
        self.assertFalse(quick["framesCounted"])
        self.assertEqual(quick["frames"], 48)  # MP4 lists its samples
        self.assertLessEqual(quick["framesRead"], 49)
        self.assertEqual(quick["static"], tt.run_json("info", "-f", "json", mp4)["static"])

    def test_errors(self):
        expect_error(self, ["info", os.path.join(tt.EXAMPLES, "cuva-pq-1000.json")],
                     "cuva-pq-1000.json")
        expect_error(self, ["info", os.path.join(TMP, "missing.mkv")], "missing.mkv")


class Long(unittest.TestCase):
    """A two-hour sequence (170,000 frames at 24 per second) through the timeline and the
    report."""

    def test_long_sequence(self):
        path = generated(170000, "seq170k.jsonl")
        svg = os.path.join(TMP, "long.svg")
        run("plot", "--timeline", path, "-o", svg)
        self.assertLess(os.path.getsize(svg), 2 * 1024 * 1024)
        root = svg_root(open(svg, "rb").read())
        self.assertEqual(root.get("data-end"), "170000")
        self.assertEqual([t.text for t in root.iter(SVG_NS + "text")
                          if "nits-tick" in t.get("class", "")], NITS_TICKS)
        self.assertGreater(len([m for m in root.iter() if m.get("class") == "marker refused"]),
                           100)
        html = os.path.join(TMP, "long.html")
        run("report", path, "-o", html)
        self.assertLess(os.path.getsize(html), 25 * 1024 * 1024)
        text = open(html).read()
        self.assertIn("one frame in 128 is embedded", text)
        chromium = browser_or_skip(self)
        page = open_in_browser(chromium, html, 100000)
        self.assertEqual(page["consoleErrors"], [])
        self.assertEqual(page["requests"], [])
        self.assertIsNotNone(page["firstPaintMs"])
        self.assertLess(page["firstPaintMs"], 2000)
        self.assertIn("nearest to 100000", page["frameTitle"])
        self.assertEqual(page["curveDrawn"], 1)


def main():
    global TMP, NODE_DIR
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    tt.TOOL, tt.SOURCE, group = sys.argv[1], sys.argv[2], sys.argv[3]
    tt.DATA = os.path.join(tt.SOURCE, "tools", "tests", "data")
    tt.EXAMPLES = os.path.join(tt.SOURCE, "examples")
    NODE_DIR = os.path.join(tt.SOURCE, "tools", "tests", "browser")
    classes = {"stats": Stats, "timeline": Timeline, "compare": Compare, "report": Report,
               "clip": Clip, "browser": Browser, "long": Long, "info": Info}
    with tempfile.TemporaryDirectory(prefix="tavrel-clip-") as tmp:
        TMP = tmp
        suite = unittest.TestLoader().loadTestsFromTestCase(classes[group])
        result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    # A skipped test (no browser) is reported to CTest as skipped, not as passed.
    return SKIPPED if result.skipped else 0


if __name__ == "__main__":
    sys.exit(main())
