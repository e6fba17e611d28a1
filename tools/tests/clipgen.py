#!/usr/bin/env python3
"""Generated frame sequences for the tool's tests, the README figures and the memory figure.

A sequence is a run of short scenes (3 to 8 frames) whose CUVA metadata differs from scene to
scene: statistics, one or two parameter sets with or without base-curve parameters, saturation
gains or none, and now and then a frame that keeps the curve (lutMode 1) or the luma tables
(lutMode 2), a payload the decoder refuses and a frame the entry point refuses.

Usage: clipgen.py FRAMES OUT.jsonl [SEED]
"""
import json
import random
import sys

FPS = 24.0

BASE = {"mp": 9000, "mm": 24, "ma": 700, "mb": 50, "mn": 10, "K1": 1, "K2": 1, "K3": 1,
        "Deltamode": 2, "Delta": 33}


def scene_elements(rng):
    """Metadata of one scene."""
    avg = rng.randrange(800, 3200)
    top = min(4095, avg + rng.randrange(200, 1500))
    el = {"system_start_code": 1, "minimum_maxrgb": rng.randrange(0, 200),
          "average_maxrgb": avg, "variance_maxrgb": rng.randrange(100, 2000),
          "maximum_maxrgb": top}
    kind = rng.choice(["one-base", "two-base", "no-base", "none"])
    sets = []
    if kind == "one-base":
        base = dict(BASE, mp=rng.randrange(4000, 14000), ma=rng.randrange(850, 1023))
        sets = [{"targeted_system_display_maximum_luminance": rng.choice([2900, 3079, 3300]),
                 "Base_flag": 1, **base, "P3Spline_flag": 0}]
    elif kind == "two-base":
        sets = [{"targeted_system_display_maximum_luminance": t, "Base_flag": 1,
                 **dict(BASE, mp=rng.randrange(4000, 14000)), "P3Spline_flag": 0}
                for t in (rng.choice([2900, 3300]), 2080)]
    elif kind == "no-base":
        sets = [{"targeted_system_display_maximum_luminance": 2900, "Base_flag": 0,
                 "P3Spline_flag": 1, "P3Spline_num": 1,
                 "segments": [{"P3Spline_TH_mode": 1, "P3Spline_TH1": rng.randrange(1500, 2500),
                               "P3Spline_TH2": 400, "P3Spline_TH3": 500,
                               "P3Spline_Strength": rng.randrange(0, 255)}]}]
    el["tone_mapping_mode"] = 1 if sets else 0
    if sets:
        el["tone_mapping_param_num"] = len(sets)
        el["parameter_sets"] = sets
    gains = rng.choice([None, [96, 0], [128, 3], [64]])
    el["color_saturation_mapping_flag"] = 0 if gains is None else 1
    if gains is not None:
        el["color_saturation_num"] = len(gains)
        el["color_saturation_gain"] = gains
    return el


def frames(count, seed=14, peak=1000):
    """Yields `count` frames."""
    rng = random.Random(seed)
    i = 0
    while i < count:
        el = scene_elements(rng)
        for _ in range(rng.randrange(3, 9)):
            if i >= count:
                return
            f = {"name": "f%d" % i, "pts": round(i / FPS, 6), "content": "cuva-pq",
                 "screen": {"peak": peak}, "static": {"maxMasteringLum": 4000},
                 "dynamic": {"elements": el}}
            r = rng.random()
            if i % 17 == 16 or r < 0.02:
                f["dynamic"] = {"hex": "00 00 00"}  # no start code: the decoder refuses it
            elif i % 29 == 28:
                # An SDR frame whose calibration asks for no SDR table: the entry point refuses it.
                f = {"name": "f%d" % i, "pts": round(i / FPS, 6), "content": "sdr",
                     "calibration": {"hdrFlag": 0, "lutMode": 0}, "sdrTable": [0] * 128}
            elif r < 0.1:
                f["calibration"] = {"lutMode": rng.choice([1, 2])}
            yield f
            i += 1


def write(count, path, seed=14):
    with open(path, "w") as out:
        for f in frames(count, seed):
            out.write(json.dumps(f, separators=(",", ":")) + "\n")


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        print(__doc__)
        sys.exit(2)
    write(int(sys.argv[1]), sys.argv[2], int(sys.argv[3]) if len(sys.argv) == 4 else 14)
