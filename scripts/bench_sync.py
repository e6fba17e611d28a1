#!/usr/bin/env python3
"""The measurements of scripts/bench_sync.sh: TAVREL CLIPDIR REPS."""
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "tests"))
import test_sync as ts  # noqa: E402
import test_tool as tt  # noqa: E402


def timed(cmd):
    """Wall time and peak resident memory (MiB) of one command."""
    t = time.monotonic()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    if status != 0:
        raise SystemExit("failed: %s" % " ".join(cmd))
    return time.monotonic() - t, usage.ru_maxrss / 1024


def ffmpeg_null(clip):
    return ["ffmpeg", "-v", "error", "-i", clip, "-map", "0:v", "-f", "null", "-"]


def compare(name, source, edited, frames, reps):
    out = os.path.join(ts.WORK, "bench.jsonl")
    sync = [tt.TOOL, "sync", "--source", source, "--to", edited, "-o", out]
    if frames:
        sync += ["--frames", frames]
    timed(sync)  # warm the caches
    ours, theirs, ratios, rss = [], [], [], 0
    for r in range(reps):
        order = [0, 1] if r % 2 == 0 else [1, 0]
        got = {}
        for k in order:
            if k == 0:
                got[0], m = timed(sync)
                rss = max(rss, m)
            else:
                a, _ = timed(ffmpeg_null(source))
                b, _ = timed(ffmpeg_null(edited))
                got[1] = a + b
        ours.append(got[0])
        theirs.append(got[1])
        ratios.append(got[0] / got[1])
    q = statistics.quantiles(ratios, n=4)
    print("| %s | %.3f | %.3f | %.2f (%.2f-%.2f) | %.1f |" % (
        name, statistics.median(ours), statistics.median(theirs), statistics.median(ratios),
        q[0], q[2], rss))


def make(path, graph, size, count, encoder="x265"):
    if not os.path.exists(path):
        ts.ffmpeg("-filter_complex", graph, "-map", "[v]", "-frames:v", str(count),
                  *ts.encode_args(encoder), path)
    return path


def main():
    tt.TOOL, ts.WORK, reps = os.path.abspath(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    os.makedirs(ts.WORK, exist_ok=True)
    print("| edit | sync (s) | ffmpeg decoding both (s) | ratio | sync peak memory (MiB) |")
    print("|---|---|---|---|---|")
    for name in ts.EDITS:
        compare(name, ts.make_source(), ts.make_edit(name), ts.ident_frames(), reps)
    # A 1080p source and a 720p edit of it: three scenes, the middle one cut out and appended.
    big = make(os.path.join(ts.WORK, "big.mkv"),
               "testsrc2=s=1920x1080:r=24:d=4[a];mandelbrot=s=1920x1080:r=24,trim=end_frame=96[b];"
               "testsrc=s=1920x1080:r=24:d=4[c];[a][b][c]concat=n=3,format=yuv420p10le[v]",
               "1920x1080", 288)
    bigedit = os.path.join(ts.WORK, "big-edit.mkv")
    if not os.path.exists(bigedit):
        ts.ffmpeg("-i", big, "-filter_complex",
                  "[0]trim=end_frame=96,setpts=PTS-STARTPTS[a];"
                  "[0]trim=start_frame=192,setpts=PTS-STARTPTS[c];"
                  "[0]trim=start_frame=96:end_frame=192,setpts=PTS-STARTPTS[b];"
                  "[a][c][b]concat=n=3,scale=1280:720[v]", "-map", "[v]",
                  *ts.encode_args("x265"), bigedit)
    compare("1080p source, 720p edit", big, bigedit, None, reps)
    # Memory on long clips: 64x64 pictures, the edit without its first 100 pictures and every
    # 25th.
    for count in (2000, 20000):
        src = make(os.path.join(ts.WORK, "long%d.mkv" % count),
                   "testsrc2=s=64x64:r=24,format=yuv420p10le[v]", "64x64", count)
        edit = os.path.join(ts.WORK, "long%d-edit.mkv" % count)
        if not os.path.exists(edit):
            ts.ffmpeg("-i", src, "-filter_complex",
                      "[0]trim=start_frame=100,select='not(eq(mod(n\\,25)\\,24))',"
                      "setpts=N/24/TB[v]", "-map", "[v]", *ts.encode_args("x265"), edit)
        compare("%d pictures, 64x64" % count, src, edit, None, 3)


if __name__ == "__main__":
    main()
