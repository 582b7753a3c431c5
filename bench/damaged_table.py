#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The README's table of what each reader recovers from damaged files.

  bench/damaged_table.py [--build-dir build] [--work DIR]

Runs the corpus test (FFWrapper_PacketReading_test, Containers/Corpus.*) of
a build with FFWRAPPER_TEST_SHARED_DIR in a fresh work directory (the test
makes the clips there) and reads the line it prints for each container,
damage and reader. Over the four unreadable damages (5 % at 20, 50 and
85 %; 3 % at 25 and 60 %) it prints, per container, the range of the share
of the intact file's packets each reader delivers (found by stream and
payload), and the range of the share of those on the intact file's time
(a packet without a time counts as true), then the same ranges over the
README's rows, which group containers. Writes only into the work directory
(a new one under $TMPDIR unless --work names an empty or missing one).
Exits 1 if the test failed or a container's lines are missing.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

DAMAGES = [
    "unreadable 5% at 20%",
    "unreadable 5% at 50%",
    "unreadable 5% at 85%",
    "unreadable 3% at 25% and 60%",
]
READERS = ["plain", "naive", "current", "new", "resync1", "resync"]
# The README's rows: (label, containers).
ROWS = [
    ("MPEG-TS, MPEG-PS", ["mpegts", "vob"]),
    ("AVI", ["avi"]),
    ("Ogg (Theora, FLAC)", ["ogg"]),
    ("FLV (H.264)", ["flv"]),
    ("WAV", ["wav"]),
    ("MP3, ADTS (1 MB each)", ["mp3", "adts"]),
    ("MXF", ["mxf"]),
    ("Matroska, WebM", ["matroska", "webm"]),
    ("MP4, MOV (index in front)", ["mp4", "mov"]),
]
LINE = re.compile(
    r"^(\S+)\s+(.+?)\s+(%s)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s" % "|".join(READERS))
INTACT = re.compile(r"^(\S+)\s+intact: (\d+) packets")


def parse(output):
    """{(container, damage, reader): (matched, wrongTime, untimed)}, {container: intact}."""
    rows, intact = {}, {}
    for line in output.splitlines():
        m = INTACT.match(line)
        if m:
            intact[m.group(1)] = int(m.group(2))
            continue
        m = LINE.match(line)
        if m:
            rows[(m.group(1), m.group(2), m.group(3))] = (int(m.group(5)), int(m.group(6)), int(m.group(7)))
    return rows, intact


def span(values):
    values = [round(v) for v in values]
    lo, hi = min(values), max(values)
    return "%d %%" % lo if lo == hi else "%d–%d %%" % (lo, hi)


def shares(rows, intact, containers, readers):
    """Packet share, time-truth share and untimed share, each a list over
    containers x damages x readers."""
    got, true, untimed = [], [], []
    for c in containers:
        for d in DAMAGES:
            for r in readers:
                matched, wrong, bare = rows[(c, d, r)]
                got.append(100.0 * matched / intact[c])
                true.append(100.0 * (matched - wrong) / matched if matched else 100.0)
                untimed.append(100.0 * bare / matched if matched else 0.0)
    return got, true, untimed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    parser.add_argument("--work")
    args = parser.parse_args()

    test = os.path.join(args.build_dir, "tests", "FFWrapper_PacketReading_test")
    if not os.access(test, os.X_OK):
        sys.exit("no %s: build the tests first" % test)
    if args.work:
        if os.path.exists(args.work) and os.listdir(args.work):
            sys.exit("%s is not empty" % args.work)
        os.makedirs(args.work, exist_ok=True)
        work = args.work
    else:
        work = tempfile.mkdtemp(prefix="ffwrapper-damaged-")
    env = dict(os.environ, FFWRAPPER_TEST_SHARED_DIR=os.path.join(work, "clips"))
    # The library's log goes to stderr, apart from the lines read here.
    with open(os.path.join(work, "corpus.log"), "wb") as log:
        result = subprocess.run([test, "--gtest_filter=Containers/Corpus.*"], env=env, stdout=subprocess.PIPE,
                                stderr=log, check=False)
    output = result.stdout.decode(errors="replace")
    with open(os.path.join(work, "corpus.txt"), "w") as f:
        f.write(output)
    rows, intact = parse(output)
    missing = [c for _, cs in ROWS for c in cs
               if c not in intact or any((c, d, r) not in rows for d in DAMAGES for r in READERS)]
    if missing:
        sys.exit("no lines for %s in %s/corpus.txt" % (", ".join(missing), work))

    print(subprocess.run(["ffmpeg", "-version"], stdout=subprocess.PIPE, check=False)
          .stdout.decode().splitlines()[0])
    print()
    print("| container | plain | naive | `_fixed` | `_fixed_new` | `_resync` | `ResyncReader` "
          "| time: plain | naive | `_fixed`, `_new` | `_resync` | `ResyncReader` | untimed: `ResyncReader` |")
    print("|---" * 13 + "|")
    for _, containers in ROWS:
        for c in containers:
            cells = [span(shares(rows, intact, [c], [r])[0]) for r in READERS]
            cells += [span(shares(rows, intact, [c], rs)[1])
                      for rs in (["plain"], ["naive"], ["current", "new"], ["resync1"], ["resync"])]
            cells.append(span(shares(rows, intact, [c], ["resync"])[2]))
            print("| %s | %s |" % (c, " | ".join(cells)))
    print()
    print("| container | `av_read_frame`, naive | `_fixed`, `_fixed_new` | `ResyncReader` "
          "| time truth: `_fixed` / `ResyncReader` |")
    print("|---|---|---|---|---|")
    for label, containers in ROWS:
        plain = span(shares(rows, intact, containers, ["plain"])[0])
        naive = span(shares(rows, intact, containers, ["naive"])[0])
        if naive != plain:
            plain += " (naive: %s)" % naive
        fixed = span(shares(rows, intact, containers, ["current", "new"])[0])
        resync = span(shares(rows, intact, containers, ["resync"])[0])
        truth = "%s / %s" % (span(shares(rows, intact, containers, ["current", "new"])[1]),
                             span(shares(rows, intact, containers, ["resync"])[1]))
        print("| %s | %s | %s | %s | %s |" % (label, plain, fixed, resync, truth))
    print()
    print("work directory: " + work)
    if result.returncode != 0:
        print("the corpus test failed (exit %d): see corpus.txt and corpus.log" % result.returncode)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
