#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Reads the damaged-reading corpus with outside tools, beside ResyncReader.

  bench/peers/damaged.py [--build-dir build] [--work DIR]

1. Runs the corpus test (FFWrapper_PacketReading_test, Containers/Corpus.*)
   of a build with FFWRAPPER_TEST_SHARED_DIR in a fresh work directory: the
   test makes the intact clips there (the project's own generator, with the
   ffmpeg command-line tool) and prints what each of our readers delivered.
2. Builds badsectors.so (beside this script), which makes byte ranges of one
   file unreadable for a program, as the test's stream does for our readers.
3. For each clip and each unreadable damage of the test (5 % at 20, 50 and
   85 %; 3 % at 25 and 60 %), runs the peers on the damaged file:
   - `ffmpeg -i FILE -map 0 -c copy -copyts -f framemd5 -`: every packet the
     command-line tool copies, with its stream, dts, pts and payload hash;
   - for Matroska and WebM, `mkvmerge -o OUT FILE`, whose output is read the
     same way.
   Each peer is judged against its own output for the intact file: a packet
   counts when its stream and payload hash are found there (each once) with
   the same dts and pts.
4. Prints, per container and damage, the share of the intact file's packets
   each delivers on the intact file's time (ours: ResyncReader, from the
   test's own lines: matched minus those on another time), and the versions.

Needs ffmpeg, cc, and mkvmerge (Debian's mkvtoolnix) for its column; a
missing peer leaves its column empty. Writes only into the work directory
(a new one under $TMPDIR unless --work names an empty or missing one).
"""

import argparse
import collections
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

# The test's unreadable damages: (name, [(start share, length share), ...]).
DAMAGES = [
    ("unreadable 5% at 20%", [(0.20, 0.05)]),
    ("unreadable 5% at 50%", [(0.50, 0.05)]),
    ("unreadable 5% at 85%", [(0.85, 0.05)]),
    ("unreadable 3% at 25% and 60%", [(0.25, 0.03), (0.60, 0.03)]),
]
MATROSKA = {"matroska", "webm"}


def ranges_for(size, spans):
    # As the test computes them: whole bytes, end exclusive.
    return [(int(size * at), int(size * (at + share))) for at, share in spans]


def run(cmd, env=None, stdout=subprocess.PIPE):
    return subprocess.run(cmd, env=env, stdout=stdout, stderr=subprocess.PIPE, check=False)


def framemd5(path, env=None):
    """The packets ffmpeg copies from `path`: [(stream, dts, pts, hash)]."""
    cmd = ["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0", "-c", "copy", "-copyts", "-f", "framemd5", "-"]
    out = run(cmd, env=env)
    packets = []
    for line in out.stdout.decode(errors="replace").splitlines():
        if not line or line.startswith("#"):
            continue
        fields = [f.strip() for f in line.split(",")]
        if len(fields) < 6:
            continue
        packets.append((int(fields[0]), fields[1], fields[2], fields[5]))
    return packets


def true_share(intact, damaged):
    """Packets of `damaged` found in `intact` (stream, hash, each once) on
    the same dts and pts."""
    times = collections.defaultdict(list)
    for stream, dts, pts, digest in intact:
        times[(stream, digest)].append((dts, pts))
    true = 0
    for stream, dts, pts, digest in damaged:
        left = times.get((stream, digest))
        if not left:
            continue
        if (dts, pts) in left:
            left.remove((dts, pts))
            true += 1
        else:
            left.pop(0)
    return true


def ours(test_output):
    """From the corpus test's lines: {(container, damage): (true, intact)}."""
    rows, intact = {}, {}
    line_re = re.compile(r"^(\S+)\s+(.+?)\s+(resync)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s")
    for line in test_output.splitlines():
        m = re.match(r"^(\S+)\s+intact: (\d+) packets", line)
        if m:
            intact[m.group(1)] = int(m.group(2))
            continue
        m = line_re.match(line)
        if m:
            matched, wrong = int(m.group(5)), int(m.group(6))
            rows[(m.group(1), m.group(2))] = matched - wrong
    return {k: (v, intact.get(k[0], 0)) for k, v in rows.items()}


def percent(part, whole):
    return "" if whole <= 0 or part is None else "%d %%" % round(100.0 * part / whole)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    parser.add_argument("--work")
    args = parser.parse_args()

    for tool in ("ffmpeg", "cc"):
        if shutil.which(tool) is None:
            sys.exit("needs %s" % tool)
    test = os.path.join(args.build_dir, "tests", "FFWrapper_PacketReading_test")
    if not os.access(test, os.X_OK):
        sys.exit("no %s: build the tests first" % test)
    if args.work:
        if os.path.exists(args.work) and os.listdir(args.work):
            sys.exit("%s is not empty" % args.work)
        os.makedirs(args.work, exist_ok=True)
        work = args.work
    else:
        work = tempfile.mkdtemp(prefix="ffwrapper-peers-")
    clips = os.path.join(work, "clips")

    env = dict(os.environ, FFWRAPPER_TEST_SHARED_DIR=clips)
    result = run([test, "--gtest_filter=Containers/Corpus.*"], env=env)
    output = result.stdout.decode(errors="replace")
    if result.returncode != 0:
        print("note: the corpus test failed (exit %d); its figures are still shown" % result.returncode)
    mine = ours(output)

    shim = os.path.join(work, "badsectors.so")
    built = run(["cc", "-shared", "-fPIC", "-O2", "-o", shim, os.path.join(HERE, "badsectors.c"), "-ldl"])
    if built.returncode != 0:
        sys.exit("cannot build badsectors.so: " + built.stderr.decode(errors="replace"))
    have_mkvmerge = shutil.which("mkvmerge") is not None

    print(run(["ffmpeg", "-version"]).stdout.decode().splitlines()[0])
    if have_mkvmerge:
        print(run(["mkvmerge", "--version"]).stdout.decode().strip())
    print()
    print("| container | damage | ResyncReader | ffmpeg CLI | mkvmerge |")
    print("|---|---|---|---|---|")
    failures = 0
    for clip in sorted(os.listdir(clips)):
        if clip.endswith(".lock") or ".partial" in clip:
            continue
        container = clip.split("-")[0]
        path = os.path.join(clips, clip)
        size = os.path.getsize(path)
        cli_intact = framemd5(path)
        mkv_intact = None
        if have_mkvmerge and container in MATROSKA:
            out = os.path.join(work, "intact.mkv")
            run(["mkvmerge", "-q", "-o", out, path])
            mkv_intact = framemd5(out)
        for name, spans in DAMAGES:
            ranges = ",".join("%d-%d" % r for r in ranges_for(size, spans))
            damaged_env = dict(os.environ, LD_PRELOAD=shim, BADSECTORS_FILE=path, BADSECTORS_RANGES=ranges)
            cli = true_share(cli_intact, framemd5(path, damaged_env))
            mkv = ""
            if mkv_intact is not None:
                out = os.path.join(work, "damaged.mkv")
                if os.path.exists(out):
                    os.remove(out)
                run(["mkvmerge", "-q", "-o", out, path], env=damaged_env)
                mkv = percent(true_share(mkv_intact, framemd5(out)) if os.path.exists(out) else 0, len(mkv_intact))
            got, whole = mine.get((container, name), (None, 0))
            if got is None:
                failures += 1
            print("| %s | %s | %s | %s | %s |" % (container, name, percent(got, whole), percent(cli, len(cli_intact)), mkv))
    print()
    print("work directory: " + work)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
