#!/usr/bin/env python3
"""Tests of `tavrel edit`: every operation on a small sequence whose frames say which they are.

Usage: test_edit.py TAVREL_BINARY SOURCE_DIR GROUP
GROUP is one of operations, errors.
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_tool as tt  # noqa: E402
from test_tool import expect_error, run  # noqa: E402

WORK = None
N = 12


def frame(ident, pts=None, content="cuva-pq"):
    """A frame whose average_maxrgb names it and whose static metadata must be kept."""
    f = {"name": "src %d" % ident, "content": content,
         "static": {"maxMasteringLum": 1000, "maxCll": 900 + ident % 50, "maxFall": 400},
         "dynamic": {"elements": tt.elements(stats=(10, 100 + ident, 300, 2000))}}
    if pts is not None:
        f["pts"] = pts
    return f


def write_frames(name, frames):
    path = os.path.join(WORK, name)
    with open(path, "w") as f:
        for fr in frames:
            f.write(json.dumps(fr) + "\n")
    return path


def ident(f):
    """The source frame an output frame shows, or None for one without CUVA."""
    if "dynamic" not in f:
        return None
    return f["dynamic"]["elements"]["average_maxrgb"] - 100


def edit(*args, stdin=None):
    p = run("edit", *args, "-o", "-", stdin=stdin)
    return [json.loads(line) for line in p.stdout.splitlines()]


class Operations(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.src = write_frames("src.jsonl", [frame(i, i / 24) for i in range(N)])
        cls.more = write_frames("more.jsonl", [frame(100 + i, 7 + i / 24) for i in range(5)])
        cls.edl = os.path.join(WORK, "list.json")
        with open(cls.edl, "w") as f:
            json.dump([{"source": [6, 9], "confidence": 0.97}, {"insert": 2},
                       {"source": [0, 3], "comment": "opening"}], f)
        cls.spread = os.path.join(WORK, "spread.json")
        with open(cls.spread, "w") as f:
            json.dump([{"source": [0, 4], "frames": 5}], f)

    def test_operations(self):
        r = list(range(N))
        e = None
        # (arguments, source frames out (None: without CUVA), pts of frame i (default i/24))
        cases = [
            (["--cut", "2:5"], [2, 3, 4], None),
            (["--cut", ":3"], [0, 1, 2], None),
            (["--cut", "9:"], [9, 10, 11], None),
            (["--cut", "00:00:00.083:00:00:00.250"], [2, 3, 4, 5], None),
            (["--cut", "00:00:00.375:"], [9, 10, 11], None),
            (["--cut", "10:00:00:00.500"], [10, 11], None),  # the end given as a time
            (["--drop", "0,3:5,11"], [1, 2, 5, 6, 7, 8, 9, 10], None),
            (["--drop", "00:00:00.042"], [0] + r[2:], None),
            (["--duplicate", "1,10"], [0, 1, 1] + r[2:11] + [10, 11], None),
            (["--insert", "2@3"], [0, 1, 2, 3, 3] + r[3:], None),
            (["--insert", "2@12"], r + [11, 11], None),
            (["--insert", "2@3", "--insert-empty"], [0, 1, 2, e, e] + r[3:], None),
            (["--concat", self.more], r + [100, 101, 102, 103, 104], None),
            (["--shift", "1.5"], r, lambda i: 1.5 + i / 24),
            (["--shift=-0.25", "--cut", "00:00:00.000:"], r[6:], lambda i: -0.25 + i / 24),
            (["--fps", "24:25"], [min(round(j * 24 / 25), 11) for j in range(13)], lambda i: i / 25),
            (["--fps", "24:12"], [0, 2, 4, 6, 8, 10], lambda i: i / 12),
            (["--fps", "24000/1001:24"], r + [11], lambda i: i / 24),  # 0.5005 s long
            (["--edl", self.edl], [6, 7, 8, e, e, 0, 1, 2], None),
            (["--edl", self.spread], [0, 1, 2, 2, 3], None),
            # In the order given: the second operation sees the first one's frames.
            (["--cut", "2:8", "--drop", "0"], [3, 4, 5, 6, 7], None),
            (["--drop", "0", "--cut", "2:8"], [3, 4, 5, 6, 7, 8], None),
            (["--fps", "24:48", "--cut", ":4"], [0, 1, 1, 2], lambda i: i / 48),
        ]
        for args, want, pts in cases:
            with self.subTest(args=args):
                out = edit(self.src, *args)
                self.assertEqual([ident(f) for f in out], want)
                for i, f in enumerate(out):
                    self.assertEqual(f["name"], str(i))
                    self.assertAlmostEqual(f["pts"], (pts or (lambda k: k / 24))(i), places=6)
                    src = ident(f)
                    if src is None:
                        self.assertEqual(f["content"], "hdr10")
                    else:
                        self.assertEqual(f["static"]["maxCll"], 900 + src % 50)
                # What edit writes, frame reads, and encode too (the frames with CUVA).
                run("frame", write_frames("out.jsonl", out), "--format", "hex")
                run("encode", write_frames("cuva.jsonl", [f for f in out if "dynamic" in f]))

    def test_frames_from_standard_input_and_without_pts(self):
        with open(self.src, "rb") as f:
            out = edit("-", "--cut", "1:3", stdin=f.read())
        self.assertEqual([ident(f) for f in out], [1, 2])
        plain = write_frames("plain.jsonl", [frame(i) for i in range(4)])
        out = edit(plain, "--duplicate", "0", "--insert", "1@5", "--insert-empty")
        self.assertEqual([ident(f) for f in out], [0, 0, 1, 2, 3, None])
        self.assertFalse(any("pts" in f for f in out))

    def test_output_appears_complete(self):
        dest = os.path.join(WORK, "edited.jsonl")
        run("edit", self.src, "--cut", "0:2", "-o", dest)
        with open(dest) as f:
            self.assertEqual(len(f.read().splitlines()), 2)
        self.assertEqual([n for n in os.listdir(WORK) if ".part" in n or n.startswith(".")], [])


class Errors(unittest.TestCase):
    def test_errors_name_the_operation_and_position(self):
        src = write_frames("src.jsonl", [frame(i, i / 24) for i in range(N)])
        plain = write_frames("plain.jsonl", [frame(i) for i in range(3)])
        bad_edl = os.path.join(WORK, "bad.json")
        with open(bad_edl, "w") as f:
            json.dump([{"source": [0, 2]}, {"frames": 3}], f)
        far_edl = os.path.join(WORK, "far.json")
        with open(far_edl, "w") as f:
            json.dump([{"source": [10, 20]}], f)
        bad_frame = write_frames("badframe.jsonl", [frame(0, 0), dict(frame(1, 1), colour=1)])
        # (arguments, status: 2 for a value that is no operation, 1 for what the frames lack)
        cases = [
            ([src, "--cut", "5:5"], 1, "--cut 5:5: the range 5:5 holds no frame"),
            ([src, "--cut", "3:99"], 1, "--cut 3:99: position 99 is past the end (12 frames)"),
            ([src, "--cut", "a:b"], 2, "--cut a:b: not a range"),
            ([src, "--drop", "00:00:09.000"], 1,
             "--drop 00:00:09.000: no frame at 00:00:09.000"),
            ([src, "--drop", "0:12"], 1, "--drop 0:12: no frame is left"),
            ([src, "--drop", "1,,2"], 2, "--drop 1,,2: \"\" is not a position or range"),
            ([src, "--cut", "2:", "--duplicate", "10"], 1,
             "--duplicate 10: position 10 is past the end (10 frames)"),
            ([src, "--insert", "2x3"], 2, "--insert 2x3: not N@K"),
            ([src, "--insert", "0@3"], 2, "--insert 0@3: N must be"),
            ([src, "--fps", "24:0"], 2, "--fps 24:0: frame rate \"0\" is not a rate above 0"),
            ([src, "--fps", "24"], 2, "--fps 24: not OLD:NEW"),
            ([src, "--shift", "nan"], 2, "--shift nan: not a number of seconds"),
            ([plain, "--shift", "1"], 1, "--shift 1: not every frame has a pts"),
            ([plain, "--cut", "00:00:00.000:2"], 1, "is a time, but not every frame has a pts"),
            ([src, "--edl", bad_edl], 1, "bad.json: entry 1: needs exactly one of"),
            ([src, "--edl", far_edl], 1,
             "entry 0: source range 10:20 is past the end (12 frames)"),
            ([src, "--concat", os.path.join(WORK, "missing.jsonl")], 1, "missing.jsonl"),
            ([bad_frame, "--cut", "0:1"], 1, "badframe.jsonl: frame 1: unknown member \"colour\""),
        ]
        for args, status, fragment in cases:
            with self.subTest(args=args):
                if status == 1:
                    expect_error(self, ["edit"] + args + ["-o", "-"], fragment)
                else:
                    p = run("edit", *args, "-o", "-", ok=False)
                    err = p.stderr.decode()
                    self.assertEqual((p.returncode, err.count("\n")), (2, 1), err)
                    self.assertIn(fragment, err)
        # The input as the output: a usage error, the input kept.
        p = run("edit", src, "--cut", "0:1", "-o", src, ok=False)
        self.assertEqual(p.returncode, 2)
        self.assertIn("it is the input", p.stderr.decode())
        with open(src) as f:
            self.assertEqual(len(f.read().splitlines()), N)


def main():
    global WORK
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    tt.TOOL, tt.SOURCE, group = sys.argv[1], sys.argv[2], sys.argv[3]
    classes = {"operations": Operations, "errors": Errors}
    with tempfile.TemporaryDirectory() as work:
        WORK = work
        suite = unittest.TestLoader().loadTestsFromTestCase(classes[group])
        result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
