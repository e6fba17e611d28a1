#!/usr/bin/env python3
"""Known answers of the display model: flat patches rendered by examples/render_block (the display
library) through the register block that `tavrel frame --format bin` writes for each example
frame, against a small model computed here from the tables of `tavrel frame`'s JSON, in exact
fractions. Also the example program's errors.

Usage: test_display.py TAVREL_BINARY RENDER_BLOCK_BINARY SOURCE_DIR GROUP
GROUP is one of known, errors.
"""
import json
import math
import os
import struct
import subprocess
import sys
import tempfile
import unittest
from fractions import Fraction

TOOL = None
RENDER = None
SOURCE = None

# The example frames, and whether their signal is HLG.
EXAMPLES = [("cuva-pq-1000.json", False), ("cuva-hlg-600.json", True), ("hdr10-600.json", False),
            ("hlg-1000.json", True), ("sdr.json", False)]

# Greys over the whole range, primaries, and mixed colours.
GREYS = [0, 1, 2, 16, 64, 100, 200, 256, 300, 400, 450, 512, 560, 600, 650, 700, 720, 768,
         800, 850, 900, 940, 1000, 1023]
COLOURS = [(1023, 0, 0), (0, 1023, 0), (0, 0, 1023), (200, 600, 900), (940, 940, 64),
           (700, 300, 100), (512, 512, 600), (64, 800, 800)]
PATCH = 3  # pixels on a side


def half_up(f):
    return math.floor(f + Fraction(1, 2))


class Model:
    """The display model from a register block's tables by name."""

    def __init__(self, reg, hlg=False):
        self.hlg = hlg
        self.eotf = list(zip(self.positions(reg["eotfHeader"], 1023), reg["eotfLut"]))
        self.oetf = list(zip(self.positions(reg["oetfHeader"], 65535),
                             [min(v, 4095) for v in reg["oetfLut"]]))
        self.split = reg["lumaSplit"]
        self.fine = [(1 + 32 * i, g) for i, g in enumerate(reg["lumaLutFine"])]
        self.coarse = [(self.split + 256 * i, g) for i, g in enumerate(reg["lumaLutCoarse"])]
        sat = reg["satLut"]
        self.sat = ([(6 + 4 * j, sat[j]) for j in range(16)] +
                    [(66 + min(16 * j, 4029), sat[16 + j]) for j in range(256)])
        # Degamma entry i holds the PQ level i/256: the 12-bit code 4095 i / 256.
        self.degamma = [(Fraction(4095 * i, 256), min(v, 4095))
                        for i, v in enumerate(reg["degammaLut"])]

    @staticmethod
    def positions(header, cap):
        shift, in_end, idx_end = header["segShift"], header["segInEnd"], header["segIdxEnd"]
        xs = []
        for k in range(257):
            x = cap
            if k <= idx_end[0]:
                x = k * 2 ** shift[0]
            else:
                for s in range(1, 8):
                    if k <= idx_end[s]:
                        x = in_end[s - 1] + (k - idx_end[s - 1]) * 2 ** shift[s]
                        break
            xs.append(min(x, cap))
        return xs

    @staticmethod
    def at(points, v):
        """The table's value at v as a fraction: the last point at or below v, interpolated
        towards the next one; below the first point the first entry."""
        below = [k for k, (x, _) in enumerate(points) if x <= v]
        if not below:
            return Fraction(points[0][1])
        k = below[-1]
        if k == len(points) - 1:
            return Fraction(points[k][1])
        (x0, y0), (x1, y1) = points[k], points[k + 1]
        return y0 + Fraction((y1 - y0) * (v - x0), x1 - x0)

    @staticmethod
    def hlg_light(lum):
        """The code, on the scale of T, of the light the gain tables show an HLG pixel as:
        0.1 lin^1.2 of 10000 nits for the scene light lin = (L / 65536)^1.8."""
        v = 65535.0 * math.pow(0.1 * math.pow(lum / 65536.0, 2.16), 1.0 / 1.8)
        return min(65535, math.floor(v + 0.5))

    def pixel(self, rgb):
        e = [half_up(self.at(self.eotf, min(c, 1023))) for c in rgb]
        lum = max(e)
        gain = self.at(self.fine if lum < self.split else self.coarse, lum)
        o = [half_up(self.at(self.oetf, min(65535, half_up(ec * gain / 1024)))) for ec in e]
        p = half_up(self.at(self.oetf, self.hlg_light(lum) if self.hlg else lum))
        # P is a PQ level of P/4095; the saturation grid counts in 1/4096.
        s = self.at(self.sat, half_up(Fraction(4096 * p, 4095)))
        yo = Fraction(2627 * o[0] + 6780 * o[1] + 593 * o[2], 10000)
        out = []
        for oc in o:
            op = min(4095, max(0, half_up(yo + s / 1024 * (oc - yo))))
            out.append(half_up(self.at(self.degamma, op)))
        return out


def run(*args):
    p = subprocess.run([str(a) for a in args], capture_output=True)
    if p.returncode != 0 or p.stderr:
        raise AssertionError("%s: exit %d, stderr %r" % (" ".join(map(str, args)), p.returncode,
                                                          p.stderr.decode()))
    return p.stdout


def write_rgb48(path, rows):
    with open(path, "wb") as f:
        for row in rows:
            f.write(b"".join(struct.pack("<3H", *px) for px in row))


def read_rgb48(path, width):
    data = open(path, "rb").read()
    values = struct.unpack("<%dH" % (len(data) // 2), data)
    px = [values[i:i + 3] for i in range(0, len(values), 3)]
    return [px[i:i + width] for i in range(0, len(px), width)]


class KnownAnswers(unittest.TestCase):
    def test_flat_patches_of_every_example(self):
        patches = [(g, g, g) for g in GREYS] + COLOURS
        width = PATCH * len(patches)
        rows = [[p for p in patches for _ in range(PATCH)] for _ in range(PATCH)]
        with tempfile.TemporaryDirectory() as tmp:
            picture = os.path.join(tmp, "in.rgb48")
            write_rgb48(picture, rows)
            for name, hlg in EXAMPLES:
                with self.subTest(example=name):
                    frame = os.path.join(SOURCE, "examples", name)
                    block = os.path.join(tmp, name + ".bin")
                    run(TOOL, "frame", frame, "--format", "bin", "-o", block)
                    self.assertEqual(os.path.getsize(block), 4432)
                    reg = json.loads(run(TOOL, "frame", frame))["register"]
                    out = os.path.join(tmp, name + ".rgb48")
                    run(RENDER, *(["--hlg"] if hlg else []), block, width, PATCH, picture, out)
                    got = read_rgb48(out, width)
                    self.assertEqual(len(got), PATCH)
                    model = Model(reg, hlg)
                    for i, patch in enumerate(patches):
                        want = model.pixel(patch)
                        for row in got:
                            for px in row[PATCH * i:PATCH * (i + 1)]:
                                self.assertEqual(list(px), want, "%s patch %s" % (name, patch))
                    greys = [model.pixel((g, g, g))[0] for g in GREYS]
                    self.assertEqual(greys, sorted(greys), name)
                    self.assertLessEqual(max(greys), 4095)

    def test_block_index_picks_a_frame_of_a_sequence(self):
        with tempfile.TemporaryDirectory() as tmp:
            frames = os.path.join(SOURCE, "examples", "cuva-pq-sequence.jsonl")
            block = os.path.join(tmp, "seq.bin")
            run(TOOL, "frame", frames, "--format", "bin", "-o", block)
            regs = [json.loads(line)["register"]
                    for line in run(TOOL, "frame", frames).decode().splitlines() if line.strip()]
            self.assertEqual(os.path.getsize(block), 4432 * len(regs))
            picture = os.path.join(tmp, "in.rgb48")
            row = [(g, g, g) for g in GREYS]
            write_rgb48(picture, [row])
            for index in range(len(regs)):
                out = os.path.join(tmp, "out%d.rgb48" % index)
                run(RENDER, block, len(row), 1, picture, out, index)
                model = Model(regs[index])
                self.assertEqual([list(px) for px in read_rgb48(out, len(row))[0]],
                                 [model.pixel(px) for px in row])


class Errors(unittest.TestCase):
    def fails(self, status, *args):
        p = subprocess.run([RENDER] + [str(a) for a in args], capture_output=True)
        self.assertEqual(p.returncode, status, p.stderr)
        lines = p.stderr.decode().strip().splitlines()
        self.assertTrue(lines and lines[0].startswith("render_block: "), p.stderr)
        return lines[0]

    def test_errors(self):
        with tempfile.TemporaryDirectory() as tmp:
            block = os.path.join(tmp, "b.bin")
            run(TOOL, "frame", os.path.join(SOURCE, "examples", "hdr10-600.json"),
                "--format", "bin", "-o", block)
            picture = os.path.join(tmp, "in.rgb48")
            write_rgb48(picture, [[(1, 2, 3)] * 4] * 2)
            out = os.path.join(tmp, "out.rgb48")
            self.fails(2, block, 4, 2, picture)
            self.fails(2, block, 0, 2, picture, out)
            self.fails(2, block, "4x", 2, picture, out)
            self.fails(2, block, 4, 2, picture, out, "-1")
            self.assertIn("shorter", self.fails(1, block, 4, 3, picture, out))
            self.assertIn("longer", self.fails(1, block, 4, 1, picture, out))
            self.assertIn("no register block 1", self.fails(1, block, 4, 2, picture, out, 1))
            self.assertIn("missing: No such file",
                          self.fails(1, os.path.join(tmp, "missing"), 4, 2, picture, out))
            self.assertIn("overwrite", self.fails(1, block, 4, 2, picture, picture))
            self.assertEqual(sorted(os.listdir(tmp)), ["b.bin", "in.rgb48"])
            run(RENDER, block, 4, 2, picture, out)
            self.assertEqual(os.path.getsize(out), 4 * 2 * 6)
            version = run(RENDER, "--version").decode()
            self.assertTrue(version.startswith("render_block (tavrel_display 1."), version)


if __name__ == "__main__":
    TOOL, RENDER, SOURCE, group = sys.argv[1:5]
    suite = {"known": KnownAnswers, "errors": Errors}[group]
    result = unittest.TextTestRunner(verbosity=2).run(
        unittest.defaultTestLoader.loadTestsFromTestCase(suite))
    sys.exit(0 if result.wasSuccessful() else 1)
