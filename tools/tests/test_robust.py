#!/usr/bin/env python3
"""How every command of tavrel treats its files: an output that is one of its inputs, damaged and
truncated clips, signals in the middle of a run, option values out of range, and the inputs the
mutation campaign (fuzz/campaign.py) found.

Usage: test_robust.py TAVREL_BINARY SOURCE_DIR GROUP
GROUP is one of outputs, signals, cuts, options, regressions. Exits with 77 (skipped) when ffmpeg,
ffprobe or its libx265 encoder is missing.
"""
import glob
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_stream as ts  # noqa: E402
import test_tool as tt  # noqa: E402

TOOL = None
SOURCE = None
WORK = None


def w(name):
    return os.path.join(WORK, name)


def run(args, stdin=None, env=None):
    return subprocess.run([TOOL] + [str(a) for a in args], input=stdin, capture_output=True,
                          env=env)


def listing(folder):
    """Every name in `folder` with its size and content hash, to see that nothing changed."""
    out = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if os.path.islink(path):
            out[name] = ("link", os.readlink(path))
        elif os.path.isfile(path):
            with open(path, "rb") as f:
                out[name] = hash(f.read())
    return out


def one_line_error(test, p, status, fragment=""):
    err = p.stderr.decode()
    test.assertEqual(p.returncode, status, err)
    test.assertEqual(err.count("\n"), 1, err)
    test.assertTrue(err.startswith("tavrel: error: "), err)
    for bad in ("json.exception", "std::", "stol", "stoi", "what()"):
        test.assertNotIn(bad, err)
    test.assertIn(fragment, err)


def frames_file():
    path = w("frames.jsonl")
    if not os.path.exists(path):
        shutil.copy(os.path.join(SOURCE, "examples", "cuva-pq-sequence.jsonl"), path)
    return path


# Every command that reads a file and writes one, as (name, arguments): IN is the input whose
# place the output takes, OUT the output.
def commands():
    payload = w("payload.hex")
    if not os.path.exists(payload):
        shutil.copy(os.path.join(SOURCE, "tools", "tests", "data", "two-sets.payload.hex"), payload)
    ffprobe = w("listing.txt")
    if not os.path.exists(ffprobe):
        shutil.copy(os.path.join(SOURCE, "tools", "tests", "data", "two-sets.ffprobe.txt"), ffprobe)
    frames = frames_file()
    mkv = ts.clip("cuva.mkv")
    return [
        ("decode", ["decode", "IN", "-o", "OUT"], payload),
        ("encode", ["encode", "IN", "-o", "OUT"], frames),
        ("import-ffprobe", ["import-ffprobe", "IN", "-o", "OUT"], ffprobe),
        ("frame", ["frame", "IN", "-o", "OUT"], frames),
        ("plot", ["plot", "IN", "-o", "OUT"], frames),
        ("plot --timeline", ["plot", "--timeline", "IN", "-o", "OUT"], frames),
        ("stats", ["stats", "IN", "-o", "OUT"], frames),
        ("compare", ["compare", frames, "IN", "-o", "OUT"], frames),
        ("report", ["report", "IN", "-o", "OUT"], frames),
        ("stats of a clip", ["stats", "IN", "-o", "OUT"], mkv),
        ("report of a clip", ["report", "IN", "-o", "OUT"], mkv),
        ("extract", ["extract", "IN", "-o", "OUT"], mkv),
        ("analyze", ["analyze", "IN", "-o", "OUT"], mkv),
        ("inject's frames", ["inject", mkv, "IN", "-o", "OUT"], frames),
        ("info", ["info", "IN", "-o", "OUT"], mkv),
        ("edit", ["edit", "IN", "-o", "OUT"], frames),
        ("render", ["render", "IN", "--peak", "1000", "-o", "OUT"], mkv),
        ("sync", ["sync", "--source", "IN", "--to", mkv, "-o", "OUT"], mkv),
    ]


class Outputs(unittest.TestCase):
    def test_an_output_that_is_an_input_is_refused_and_nothing_changes(self):
        folder = w("same")
        for name, args, source in commands():
            for how in ("path", "symlink", "hard link"):
                with self.subTest(command=name, output=how):
                    shutil.rmtree(folder, ignore_errors=True)
                    os.mkdir(folder)
                    inp = os.path.join(folder, "in" + os.path.splitext(source)[1])
                    shutil.copy(source, inp)
                    out = inp
                    if how == "symlink":
                        out = os.path.join(folder, "link" + os.path.splitext(source)[1])
                        os.symlink(os.path.basename(inp), out)
                    elif how == "hard link":
                        out = os.path.join(folder, "hard" + os.path.splitext(source)[1])
                        os.link(inp, out)
                    before = listing(folder)
                    p = run([inp if a == "IN" else out if a == "OUT" else a for a in args])
                    one_line_error(self, p, 2, "is the input")
                    self.assertEqual(listing(folder), before)

    def test_inject_and_remove_replace_their_clip_in_place_when_complete(self):
        for ext in ("mkv", "mp4", "hevc"):
            with self.subTest(ext=ext):
                path = w("inplace." + ext)
                shutil.copy(ts.clip("cuva." + ext), path)
                frames = ts.extract(path)
                tt.run("remove", path, "-o", path)
                self.assertTrue(all("dynamic" not in f for f in ts.extract(path)))
                tt.run("extract", ts.clip("cuva." + ext), "-o", w("inplace.jsonl"))
                tt.run("inject", path, w("inplace.jsonl"), "-o", path)
                self.assertEqual([f.get("dynamic") for f in ts.extract(path)],
                                 [f.get("dynamic") for f in frames])
        self.assertEqual(glob.glob(w(".*tavrel-*")), [])

    def test_two_runs_writing_one_output_leave_one_whole_file(self):
        out = w("both.jsonl")
        expected = tt.run("extract", ts.clip("cuva.mkv")).stdout
        for _ in range(5):
            procs = [subprocess.Popen([TOOL, "extract", ts.clip("cuva.mkv"), "-o", out])
                     for _ in range(2)]
            self.assertEqual([p.wait() for p in procs], [0, 0])
            with open(out, "rb") as f:
                self.assertEqual(f.read(), expected)
        self.assertEqual(glob.glob(w(".*tavrel-*")), [])


# --- Signals ------------------------------------------------------------------------------------

def long_clip():
    """A raw stream of 12,000 pictures: the small clip again and again, each copy starting at an
    IDR picture, long enough that a signal lands in the middle of any command."""
    path = w("long.hevc")
    if not os.path.exists(path):
        with open(ts.clip("cuva.hevc"), "rb") as f:
            data = f.read()
        with open(path, "wb") as f:
            f.write(data * 1000)
    return path


def long_frames():
    path = w("long.jsonl")
    if not os.path.exists(path):
        tt.run("extract", long_clip(), "-o", path)
    return path


class Signals(unittest.TestCase):
    def interrupt(self, args, folder, sig, fifo_text=None, ready=None):
        """Starts the tool, waits until its output's temporary file exists (or, with a FIFO as
        input, until the first frame went in; or until `ready` of the new entries says so),
        sends `sig` and checks the exit status and that nothing is left behind."""
        env = dict(os.environ, TMPDIR=folder)
        before = set(os.listdir(folder))
        p = subprocess.Popen([TOOL] + args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             env=env)
        writer = None
        if fifo_text is not None:
            writer = open(fifo_text[0], "w")
            writer.write(fifo_text[1])
            writer.flush()
        caught = False
        if fifo_text is not None:
            time.sleep(0.3)
            caught = p.poll() is None
        deadline = time.time() + 20
        while not caught and time.time() < deadline and p.poll() is None:
            new = set(os.listdir(folder)) - before
            caught = ready(new) if ready else bool(new)
            time.sleep(0.002)
        self.assertTrue(caught, "the run ended before it could be interrupted")
        p.send_signal(sig)
        status = p.wait(timeout=20)
        if writer is not None:
            try:
                writer.close()
            except BrokenPipeError:
                pass
        self.assertEqual(status, 128 + sig, p.stderr.read().decode())
        self.assertEqual(set(os.listdir(folder)) - before, set())

    def test_every_signal_removes_every_partial_output(self):
        clip = long_clip()
        frames = long_frames()
        folder = w("signals")
        os.makedirs(folder, exist_ok=True)
        out = lambda ext: os.path.join(folder, "out." + ext)  # noqa: E731
        cases = [
            ("extract", ["extract", clip, "-o", out("jsonl")]),
            ("stats", ["stats", frames, "-o", out("csv")]),
            ("stats of a clip", ["stats", clip, "-o", out("csv")]),
            ("frame", ["frame", frames, "--format", "bin", "-o", out("bin")]),
            ("encode", ["encode", frames, "-o", out("hex")]),
            ("analyze", ["analyze", clip, "-o", out("jsonl")]),
            ("remove", ["remove", clip, "-o", out("hevc")]),
            ("inject", ["inject", clip, frames, "-o", out("hevc")]),
            ("edit", ["edit", frames, "-o", out("jsonl")]),
            ("render", ["render", clip, "--peak", "1000", "-f", "rgb48", "-o", out("rgb")]),
        ]
        for name, args in cases:
            for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                with self.subTest(command=name, signal=sig.name):
                    self.interrupt(args, folder, sig)

    def test_a_signal_removes_a_folder_of_pictures_with_the_pictures_in_it(self):
        clip = long_clip()
        folder = w("signals-folder")
        os.makedirs(folder, exist_ok=True)

        def pictures_written(new):
            for n in new:
                try:
                    if any(f.endswith(".png") and not f.startswith(".")
                           for f in os.listdir(os.path.join(folder, n))):
                        return True
                except (FileNotFoundError, NotADirectoryError):
                    pass
            return False

        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                self.interrupt(["render", clip, "--peak", "1000", "-o",
                                os.path.join(folder, "stills")], folder, sig,
                               ready=pictures_written)

    def test_a_signal_while_the_input_is_still_coming(self):
        # Commands that write their output once, at the end, and those that copy standard input
        # to a temporary file first: interrupted while they read.
        folder = w("fifo")
        os.makedirs(folder, exist_ok=True)
        fifo = os.path.join(folder, "in.fifo")
        if not os.path.exists(fifo):
            os.mkfifo(fifo)
        with open(frames_file()) as f:
            first = f.readline()
        out = os.path.join(folder, "out")
        cases = [
            ["plot", "--timeline", fifo, "-o", out],
            ["report", fifo, "-o", out],
            ["compare", fifo, "-o", out],
            ["import-ffprobe", fifo, "-o", out],
            ["decode", fifo, "-o", out],
            ["stats", fifo, "-o", out],
            ["frame", fifo, "-o", out],
            ["encode", fifo, "-o", out],
        ]
        for args in cases:
            for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                with self.subTest(command=args[0], signal=sig.name):
                    self.interrupt(args, folder, sig, fifo_text=(fifo, first))


# --- Damaged clips ------------------------------------------------------------------------------

def containers():
    """The test clip in every container the tool reads, and a fragmented MP4."""
    frag = w("frag.mp4")
    if not os.path.exists(frag):
        ts.sh("ffmpeg", "-v", "error", "-y", "-i", ts.clip("cuva.mkv"), "-c", "copy", "-movflags",
              "frag_keyframe+empty_moov", frag)
    return [ts.clip("cuva.mkv"), ts.clip("cuva.mp4"), frag, ts.clip("cuva.ts")]


def clip_commands(path, folder):
    out = lambda ext: os.path.join(folder, "out." + ext)  # noqa: E731
    same = ".mkv" if path.endswith(".ts") else os.path.splitext(path)[1]
    return [
        ("extract", ["extract", path, "-o", out("jsonl")]),
        ("stats", ["stats", path, "-o", out("csv")]),
        ("report", ["report", path, "-o", out("html")]),
        ("analyze", ["analyze", path, "-o", out("jsonl")]),
        ("remove", ["remove", path, "-o", out(same[1:])]),
        ("inject", ["inject", path, frames_file(), "--repeat-last", "-o", out(same[1:])]),
    ]


class Cuts(unittest.TestCase):
    def test_a_container_cut_short_fails_every_command_with_one_line(self):
        folder = w("cuts")
        os.makedirs(folder, exist_ok=True)
        for source in containers():
            with open(source, "rb") as f:
                data = f.read()
            for share in (30, 50, 70, 90):
                cut = os.path.join(folder, "cut-%d%s" % (share, os.path.splitext(source)[1]))
                with open(cut, "wb") as f:
                    f.write(data[:len(data) * share // 100])
                for name, args in clip_commands(cut, folder):
                    with self.subTest(clip=os.path.basename(source), cut=share, command=name):
                        before = set(os.listdir(folder))
                        p = run(args)
                        one_line_error(self, p, 1, cut)
                        self.assertEqual(set(os.listdir(folder)), before)

    def test_the_whole_clips_pass(self):
        # The checks that refuse the cuts accept every whole clip, through every command.
        folder = w("whole")
        os.makedirs(folder, exist_ok=True)
        for source in containers() + [ts.clip("cuva.hevc")]:
            for name, args in clip_commands(source, folder):
                with self.subTest(clip=os.path.basename(source), command=name):
                    p = run(args)
                    self.assertEqual((p.returncode, p.stderr), (0, b""), p.stderr.decode())

    def test_lost_mpeg_ts_packets_are_named(self):
        with open(ts.clip("cuva.ts"), "rb") as f:
            data = f.read()
        # A video packet dropped from the middle: whole packets, so only the counters tell.
        pid = lambda k: ((data[k * 188 + 1] & 0x1F) << 8) | data[k * 188 + 2]  # noqa: E731
        counts = {}
        for k in range(len(data) // 188):
            counts[pid(k)] = counts.get(pid(k), 0) + 1
        video = max((n, p) for p, n in counts.items() if p != 0x1FFF)[1]
        k = [k for k in range(len(data) // 188) if pid(k) == video][len(data) // 188 // 3]
        path = w("lost.ts")
        with open(path, "wb") as f:
            f.write(data[:k * 188] + data[(k + 1) * 188:])
        one_line_error(self, run(["extract", path]), 1, "continuity count")

    def test_an_mp4_whose_first_box_has_a_64_bit_size_is_read_as_mp4(self):
        # 00 00 00 01 starts such a file as a start code starts a raw stream.
        with open(ts.clip("cuva.mp4"), "rb") as f:
            data = f.read()
        size = int.from_bytes(data[:4], "big")
        path = w("large-ftyp.mp4")
        with open(path, "wb") as f:
            f.write(b"\x00\x00\x00\x01ftyp" + (size + 8).to_bytes(8, "big") + data[8:])
        # The boxes after it moved by 8 bytes, so the sample offsets point wrong: refused as a
        # damaged MP4, never read as an empty raw stream.
        for args in (["extract", path], ["stats", path], ["remove", path, "-o", w("x.mp4")]):
            with self.subTest(command=args[0]):
                p = run(args)
                one_line_error(self, p, 1, path)
                self.assertNotIn(b"index,", p.stdout)


# --- Option values ------------------------------------------------------------------------------

class Options(unittest.TestCase):
    def test_bad_values_are_usage_errors_naming_the_option(self):
        frames = frames_file()
        clip = ts.clip("cuva.mkv")
        peak_commands = [["extract", clip], ["stats", frames], ["frame", frames],
                         ["plot", frames], ["report", frames], ["analyze", clip],
                         ["compare", frames], ["import-ffprobe", frames],
                         ["render", clip, "-o", w("x.png")]]
        cases = []
        for base in peak_commands:
            for value in ("-5", "0", "0.5", "nan", "inf", "1e400", "10001", "99999999", "abc"):
                cases.append((base + ["--peak", value], "--peak"))
        for base in (["stats", frames], ["frame", frames], ["report", frames],
                     ["plot", "--timeline", frames]):
            for value in ("5:2", "3:3", "abc", "1:x", "-1:", "99999999999999999999:",
                          ":99999999999999999999"):
                cases.append((base + ["--frames", value], "--frames"))
        for base in (["plot", frames], ["compare", frames]):
            for value in ("-5", "x", "1.5"):
                cases.append((base + ["--frame", value], "--frame"))
        cases.append((["compare", frames, "--frame2", "-1"], "--frame2"))
        cases.append((["inject", clip, frames, "-o", w("x.ts")], ".mkv or .webm"))
        cases.append((["remove", clip, "-o", w("x.avi")], ".hevc, .h265 or .265"))
        cases.append((["remove", ts.clip("cuva.hevc"), "-o", w("x.mkv")], "raw HEVC stream"))
        cases.append((["extract", clip, "-f", "jsonl", "-o", w("x.json")], "--format"))
        cases.append((["import-ffprobe", os.path.join(SOURCE, "tools", "tests", "data",
                                                      "two-sets.ffprobe.txt"),
                       "--jsonl", "-o", w("x.json")], "--jsonl does not match"))
        for args, fragment in cases:
            with self.subTest(args=args[:1] + args[2:]):
                p = run(args)
                one_line_error(self, p, 2, fragment)
                self.assertEqual(p.stdout, b"")
        self.assertEqual([n for n in os.listdir(WORK) if n.startswith("x.")], [])

    def test_frame_one_past_the_end_is_named(self):
        p = run(["plot", frames_file(), "--frame", "4"])
        one_line_error(self, p, 2, "--frame 4: one past the last frame")

    def test_the_edges_of_the_ranges_are_accepted(self):
        frames = frames_file()
        for args in (["stats", frames, "--peak", "1"], ["stats", frames, "--peak", "10000"],
                     ["stats", frames, "--frames", "0:1"], ["stats", frames, "--frames", "3:"],
                     ["plot", frames, "--frame", "0"], ["plot", frames, "--frame", "3"]):
            with self.subTest(args=args):
                p = run(args)
                self.assertEqual((p.returncode, p.stderr), (0, b""), p.stderr.decode())

    def test_json_outputs_follow_their_name(self):
        listing = os.path.join(SOURCE, "tools", "tests", "data", "two-sets.ffprobe.txt")
        for args in (["extract", ts.clip("cuva.mkv")], ["stats", frames_file()],
                     ["analyze", ts.clip("cuva.mkv")], ["frame", frames_file()],
                     ["import-ffprobe", listing]):
            with self.subTest(command=args[0]):
                tt.run(*args, "-o", w("by-name.json"))
                with open(w("by-name.json")) as f:
                    doc = json.load(f)
                tt.run(*args, "-o", w("by-name.jsonl"))
                with open(w("by-name.jsonl")) as f:
                    lines = [json.loads(line) for line in f]
                self.assertEqual(doc, lines)

    def test_a_file_of_the_wrong_kind_is_named(self):
        cases = [(["decode", ts.clip("cuva.mkv")], "a Matroska/WebM file, not a payload"),
                 (["decode", ts.clip("cuva.hevc")], "an HEVC stream, not a payload"),
                 (["decode", frames_file()], "a JSON file (frames or syntax elements), not a"),
                 (["encode", ts.clip("cuva.mp4")], "an MP4/MOV file, not a frame file"),
                 (["inject", ts.clip("cuva.mkv"), ts.clip("cuva.ts"), "-o", w("x.mkv")],
                  "an MPEG-TS file, not a frame file")]
        for args, fragment in cases:
            with self.subTest(args=args):
                one_line_error(self, run(args), 1, fragment)
        with open(w("not-json.jsonl"), "w") as f:
            f.write("xyz\n")
        for command in ("stats", "encode", "frame"):
            with self.subTest(command=command):
                p = run([command, w("not-json.jsonl")])
                one_line_error(self, p, 1, "not JSON")
                self.assertEqual(p.stdout, b"")


# --- What the campaign found --------------------------------------------------------------------

def cuva_only_sample_mp4():
    """The MP4 clip with the slice of one picture whose other units are all CUVA SEI units
    replaced by one more such unit of the same length: that sample holds CUVA messages and no
    picture."""
    with open(ts.clip("cuva.mp4"), "rb") as f:
        data = bytearray(f.read())
    t35 = b"\x26\x00\x04\x00\x05"
    packets = json.loads(ts.sh("ffprobe", "-v", "error", "-select_streams", "v", "-show_packets",
                               "-of", "json", ts.clip("cuva.mp4")))["packets"]
    for packet in packets:
        at, end = int(packet["pos"]), int(packet["pos"]) + int(packet["size"])
        units = []
        while at + 4 <= end:
            length = int.from_bytes(data[at:at + 4], "big")
            units.append((at + 4, length))
            at += 4 + length
        if len(units) < 2 or at != end:
            continue
        cuva = [data[u] >> 1 == 39 and data.find(t35, u, u + 12) > 0 for u, _ in units[:-1]]
        start, length = units[-1]
        if not all(cuva) or (data[start] >> 1) & 0x3F > 21 or length < 12:
            continue
        payload = length - 4
        while (payload // 255 + 1) + payload + 4 > length:
            payload -= 1
        unit = b"\x4e\x01\x04" + b"\xff" * (payload // 255) + bytes([payload % 255])
        unit += t35 + b"\x55" * (payload - len(t35))
        unit += b"\x80" * (length - len(unit))
        data[start:start + length] = unit
        return bytes(data)
    raise AssertionError("no sample of CUVA units and one slice in the MP4 clip")


class Regressions(unittest.TestCase):
    def test_a_packet_left_empty_by_remove_is_named_before_anything_is_written(self):
        # The remux passed a null pointer to memcpy for the empty packet and then dropped it.
        path = w("cuva-only.mp4")
        with open(path, "wb") as f:
            f.write(cuva_only_sample_mp4())
        for args in (["remove", path, "-o", w("x.mp4")],
                     ["inject", path, frames_file(), "--repeat-last", "-o", w("x.mkv")]):
            with self.subTest(command=args[0]):
                one_line_error(self, run(args), 1, "holds only CUVA metadata and no picture")
        self.assertFalse(os.path.exists(w("x.mp4")) or os.path.exists(w("x.mkv")))

    def test_an_empty_payload(self):
        # SetPayload copied from the null data of an empty vector.
        frame = json.dumps({"content": "cuva-pq", "dynamic": {"hex": ""}}).encode()
        for command in ("frame", "stats", "plot"):
            with self.subTest(command=command):
                p = run([command, "-"], stdin=frame)
                self.assertIn(p.returncode, (0, 1), p.stderr.decode())
                self.assertLessEqual(p.stderr.count(b"\n"), 1)

    def test_inputs_the_campaign_kept(self):
        # Mutated clips whose runs failed with a libavformat message of two lines.
        folder = os.path.join(SOURCE, "tools", "tests", "data", "damaged")
        names = sorted(n for n in os.listdir(folder) if not n.endswith(".txt"))
        self.assertTrue(names)
        out = w("kept")
        os.makedirs(out, exist_ok=True)
        for name in names:
            for command, args in clip_commands(os.path.join(folder, name), out):
                with self.subTest(input=name, command=command):
                    before = set(os.listdir(out))
                    p = run(args)
                    if p.returncode != 0:
                        one_line_error(self, p, 1)
                    self.assertEqual(p.returncode == 0, set(os.listdir(out)) != before)
                    for n in set(os.listdir(out)) - before:
                        os.remove(os.path.join(out, n))


def main():
    global TOOL, SOURCE, WORK
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    TOOL, SOURCE, group = sys.argv[1], sys.argv[2], sys.argv[3]
    tt.TOOL = ts.TOOL = TOOL
    tt.SOURCE = ts.SOURCE = SOURCE
    skipped = ts.missing_encoder()
    if skipped:
        print(skipped)
        return 77
    classes = {"outputs": Outputs, "signals": Signals, "cuts": Cuts, "options": Options,
               "regressions": Regressions}
    with tempfile.TemporaryDirectory() as work:
        WORK = ts.WORK = work
        ts.make_clips()
        suite = unittest.defaultTestLoader.loadTestsFromTestCase(classes[group])
        result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
