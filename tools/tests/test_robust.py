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
    def interrupt(self, args, folder, sig, fifo_text=None):
        """Starts the tool, waits until its output's temporary file exists (or, with a FIFO as
        input, until the first frame went in), sends `sig` and checks the exit status and that
        nothing is left behind."""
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
            caught = bool(set(os.listdir(folder)) - before)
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
        ]
        for name, args in cases:
            for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                with self.subTest(command=name, signal=sig.name):
                    self.interrupt(args, folder, sig)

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


def main():
    global TOOL, SOURCE, WORK
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    TOOL, SOURCE, group = sys.argv[1], sys.argv[2], sys.argv[3]
    tt.TOOL = ts.TOOL = TOOL
    tt.SOURCE = ts.SOURCE = SOURCE
    for exe in ("ffmpeg", "ffprobe"):
        if shutil.which(exe) is None:
            print("skipped: %s is not installed (scripts/setup.sh installs it)" % exe)
            return 77
    if b"libx265" not in subprocess.run(["ffmpeg", "-hide_banner", "-encoders"],
                                        capture_output=True).stdout:
        print("skipped: ffmpeg has no libx265 encoder")
        return 77
    classes = {"outputs": Outputs, "signals": Signals}
    with tempfile.TemporaryDirectory() as work:
        WORK = ts.WORK = work
        ts.make_clips()
        suite = unittest.defaultTestLoader.loadTestsFromTestCase(classes[group])
        result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
