#!/usr/bin/env python3
"""Mutation campaign: every command of tavrel that reads a clip, run on mutated clips.

Usage: campaign.py TAVREL SEED_DIR OUT_DIR [--runs N] [--seed S] [--jobs J]

TAVREL should be built with -DTAVREL_SANITIZE=address,undefined (every check fatal, as the root
CMake sets it). SEED_DIR holds clips (.hevc, .mkv, .mp4, .ts, ...). Each run takes one clip,
applies one to three mutations (bit flips, byte runs, Matroska element and MP4 box sizes, NAL unit
lengths, emulation-prevention bytes, dropped, duplicated and reordered NAL units, cuts at random
and at structure boundaries) and runs extract, stats, report, remove, inject and analyze on it.

A finding is a run that crashes, reports a sanitizer error, hangs, exits with a status other than
0, 1 or 2, prints other than one error line (and one-line warnings) on standard error when it fails, writes its output while
failing, or (extract and remove) accepts a container cut short. Each finding's input is shrunk (cutting chunks while the same kind of finding remains)
and kept in OUT_DIR as <kind>-<command>-<n>.<ext> with a .txt of the command and its output.
"""
import argparse
import concurrent.futures
import json
import os
import random
import re
import struct
import subprocess
import sys
import tempfile

COMMANDS = ["extract", "stats", "report", "remove", "inject", "analyze"]
TIMEOUT = 60


# --- Mutations ----------------------------------------------------------------------------------

def start_codes(data):
    return [m.start() for m in re.finditer(b"\x00\x00\x01", data)]


def ebml_elements(data):
    """Offsets of the size fields of EBML elements with 4-byte IDs (segment, cluster, ...)."""
    out = []
    for ident in (b"\x18\x53\x80\x67", b"\x1f\x43\xb6\x75", b"\x16\x54\xae\x6b",
                  b"\x15\x49\xa9\x66", b"\x1c\x53\xbb\x6b", b"\x11\x4d\x9b\x74"):
        out += [m.start() + 4 for m in re.finditer(re.escape(ident), data)]
    # Blocks: SimpleBlock (A3) and Block (A1) with a size byte after.
    out += [m.start() + 1 for m in re.finditer(b"[\xa3\xa1][\x40-\xff]", data)][:200]
    return out


def mp4_boxes(data):
    out = []
    for kind in (b"moov", b"trak", b"mdia", b"minf", b"stbl", b"stsz", b"stco", b"co64", b"stsc",
                 b"stts", b"ctts", b"mdat", b"moof", b"traf", b"trun", b"hvcC", b"hev1", b"hvc1",
                 b"ftyp", b"mvex", b"sidx"):
        out += [m.start() - 4 for m in re.finditer(kind, data) if m.start() >= 4]
    return out


def nal_units(data):
    at = start_codes(data)
    return [(a, b) for a, b in zip(at, at[1:] + [len(data)])]


def mutate(data, rng):
    data = bytearray(data)
    kind = rng.choice(["flip", "run", "size", "nal_length", "epb", "drop", "dup", "swap", "cut",
                       "cut_structure"])
    n = len(data)
    if n < 16:
        return bytes(data), "tiny"
    if kind == "flip":
        for _ in range(rng.randint(1, 8)):
            data[rng.randrange(n)] ^= 1 << rng.randrange(8)
    elif kind == "run":
        at = rng.randrange(n)
        length = rng.randint(1, 64)
        value = rng.choice([0, 0xff, rng.randrange(256)])
        data[at:at + length] = bytes([value]) * min(length, n - at)
    elif kind == "size":
        places = ebml_elements(bytes(data)) + mp4_boxes(bytes(data))
        if places:
            at = rng.choice(places)
            width = 4 if at in mp4_boxes(bytes(data)) else rng.randint(1, 8)
            value = rng.choice([0, 1, 7, 8, 0xffffffff, rng.randrange(1 << 32)])
            raw = struct.pack(">Q", value % (1 << 64))[-width:]
            data[at:at + width] = raw[:len(data) - at]
    elif kind == "nal_length":
        # Length prefixes of container samples are the 4 bytes before a NAL header byte.
        at = [m.start() for m in re.finditer(b"\x00\x00[\x00-\xff][\x00-\xff][\x02\x26\x28\x40\x42\x44\x4e\x50]\x01", bytes(data))]
        if at:
            pos = rng.choice(at)
            data[pos:pos + 4] = struct.pack(">I", rng.choice([0, 1, 2, 0xffff, rng.randrange(1 << 24)]))
    elif kind == "epb":
        at = [m.start() for m in re.finditer(b"\x00\x00\x03", bytes(data))]
        if at and rng.random() < 0.5:
            pos = rng.choice(at)
            del data[pos + 2]
        else:
            pos = rng.randrange(n - 2)
            data[pos:pos] = b"\x00\x00\x03"
    elif kind in ("drop", "dup", "swap"):
        units = nal_units(bytes(data))
        if len(units) >= 2:
            i = rng.randrange(len(units))
            a, b = units[i]
            piece = bytes(data[a:b])
            if kind == "drop":
                del data[a:b]
            elif kind == "dup":
                data[b:b] = piece
            else:
                j = rng.randrange(len(units))
                c, d = units[j]
                if j != i and (c >= b or d <= a):
                    other = bytes(data[c:d])
                    if c > a:
                        data[c:d] = piece
                        data[a:b] = other
                    else:
                        data[a:b] = other
                        data[c:d] = piece
    elif kind == "cut":
        del data[rng.randrange(1, n):]
    elif kind == "cut_structure":
        places = start_codes(bytes(data)) + ebml_elements(bytes(data)) + mp4_boxes(bytes(data))
        places += list(range(0, n, 188))
        places = [p for p in places if 0 < p < n]
        if places:
            del data[rng.choice(places):]
    return bytes(data), kind


# --- Runs ---------------------------------------------------------------------------------------

def command_line(tool, command, clip, work):
    ext = os.path.splitext(clip)[1]
    out_ext = {".ts": ".mkv"}.get(ext, ext)
    if command == "extract":
        return [tool, "extract", clip, "-o", os.path.join(work, "out.jsonl")]
    if command == "stats":
        return [tool, "stats", clip, "-o", os.path.join(work, "out.csv")]
    if command == "report":
        return [tool, "report", clip, "-o", os.path.join(work, "out.html")]
    if command == "remove":
        return [tool, "remove", clip, "-o", os.path.join(work, "out" + out_ext)]
    if command == "inject":
        return [tool, "inject", clip, os.path.join(work, "frames.jsonl"), "--repeat-last", "-o",
                os.path.join(work, "out" + out_ext)]
    return [tool, "analyze", clip, "--transfer", "pq", "-o", os.path.join(work, "out.jsonl")]


def outputs(work):
    return [n for n in os.listdir(work) if n.startswith("out") or ".tavrel-" in n]


def run_once(tool, command, clip, work):
    """Returns (kind of finding or None, status, stderr)."""
    for name in outputs(work):
        os.remove(os.path.join(work, name))
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:exitcode=86",
               UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:exitcode=87")
    try:
        p = subprocess.run(command_line(tool, command, clip, work), capture_output=True,
                           timeout=TIMEOUT, env=env)
    except subprocess.TimeoutExpired:
        return "hang", None, ""
    err = p.stderr.decode(errors="replace")
    if "runtime error:" in err or p.returncode == 87:
        return "ubsan", p.returncode, err
    if "AddressSanitizer" in err or "LeakSanitizer" in err or p.returncode == 86:
        return "asan", p.returncode, err
    if p.returncode < 0 or p.returncode not in (0, 1, 2):
        return "crash", p.returncode, err
    left = outputs(work)
    if p.returncode != 0:
        lines = err.splitlines()
        if (not err.endswith("\n") or sum(1 for l in lines if l.startswith("tavrel: error: ")) != 1
                or any(not l.startswith("tavrel: ") for l in lines)):
            return "lines", p.returncode, err
        if left:
            return "leftover", p.returncode, err
    return None, p.returncode, err


def shrink(tool, command, data, ext, kind, work):
    """Cuts chunks out of `data` while the run still gives the same kind of finding."""
    path = os.path.join(work, "shrink" + ext)

    def same(candidate):
        with open(path, "wb") as f:
            f.write(candidate)
        return run_once(tool, command, path, work)[0] == kind

    chunk = max(1, len(data) // 2)
    tries = 0
    while chunk >= 1 and tries < 200:
        i = 0
        changed = False
        while i < len(data) and tries < 200:
            candidate = data[:i] + data[i + chunk:]
            tries += 1
            if candidate and same(candidate):
                data = candidate
                changed = True
            else:
                i += chunk
        if not changed:
            chunk //= 2
    return data


def one_run(args):
    tool, seeds, out_dir, index, seed = args
    rng = random.Random(seed * 1000003 + index)
    clip = rng.choice(seeds)
    with open(clip, "rb") as f:
        data = f.read()
    kinds = []
    for _ in range(rng.randint(1, 3)):
        data, k = mutate(data, rng)
        kinds.append(k)
    ext = os.path.splitext(clip)[1]
    findings = []
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "frames.jsonl"), "w") as f:
            f.write(json.dumps({"content": "cuva-pq", "dynamic": {"hex": "01 00 00 00 00 00 00"}}) + "\n")
        path = os.path.join(work, "mutant" + ext)
        with open(path, "wb") as f:
            f.write(data)
        # A container cut short (one cut, not at a packet boundary of MPEG-TS) must be refused.
        cut = kinds == ["cut"] and ext != ".hevc" and not (ext == ".ts" and len(data) % 188 == 0)
        for command in COMMANDS:
            kind, status, err = run_once(tool, command, path, work)
            if kind is None and cut and status == 0 and command in ("extract", "remove"):
                kind = "accepted"
            if kind is None:
                continue
            small = shrink(tool, command, data, ext, kind, work) if kind != "hang" else data
            name = "%s-%s-%d-%d" % (kind, command, seed, index)
            with open(os.path.join(out_dir, name + ext), "wb") as f:
                f.write(small)
            with open(os.path.join(out_dir, name + ".txt"), "w") as f:
                f.write("clip %s, mutations %s\n%s\nstatus %s\n%s" %
                        (os.path.basename(clip), ",".join(kinds), command, status, err[-4000:]))
            findings.append(name)
    return findings


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("tool")
    ap.add_argument("seeds")
    ap.add_argument("out")
    ap.add_argument("--runs", type=int, default=200)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=4)
    a = ap.parse_args()
    seeds = sorted(os.path.join(a.seeds, n) for n in os.listdir(a.seeds)
                   if os.path.splitext(n)[1] in (".hevc", ".mkv", ".mp4", ".mov", ".ts", ".webm"))
    if not seeds:
        print("no clips in %s" % a.seeds)
        return 2
    os.makedirs(a.out, exist_ok=True)
    tool = os.path.abspath(a.tool)
    jobs = [(tool, seeds, a.out, i, a.seed) for i in range(a.runs)]
    total = []
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        for found in pool.map(one_run, jobs):
            total += found
            for name in found:
                print("finding:", name, flush=True)
    print("%d runs of %d commands on %d clips: %d findings" %
          (a.runs, len(COMMANDS), len(seeds), len(total)))
    return 1 if total else 0


if __name__ == "__main__":
    sys.exit(main())
