#!/bin/sh
# SPDX-License-Identifier: MIT
# Benchmarks of libFFWrapper against raw FFmpeg and libc, in one command.
#
#   bench/run.sh           configure a Release build (build-bench/ unless
#                          --build-dir), build the benchmarks, make the clips
#                          (once, into the build dir), run every row and print
#                          the table of library / counterpart ratios.
#   bench/run.sh --smoke   one iteration of every row on small clips, with
#                          the binaries already built in --build-dir (ctest's
#                          bench_smoke).
#
# Options: --build-dir DIR, --filter REGEX (rows to run), --min-time SECONDS
# (per repetition, default 0.5), --repetitions N (default 5; the table shows
# medians).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
mode=full
build=""
filter="."
min_time=0.5
repetitions=5

while [ $# -gt 0 ]; do
    case "$1" in
    --smoke) mode=smoke ;;
    --build-dir) build=$2; shift ;;
    --filter) filter=$2; shift ;;
    --min-time) min_time=$2; shift ;;
    --repetitions) repetitions=$2; shift ;;
    -h|--help) sed -n '2,16p' "$0"; exit 0 ;;
    *) echo "run.sh: unknown option $1" >&2; exit 2 ;;
    esac
    shift
done

work=$(mktemp -d "${TMPDIR:-/tmp}/ffwrapper-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

if [ "$mode" = smoke ]; then
    [ -n "$build" ] || { echo "run.sh: --smoke needs --build-dir" >&2; exit 2; }
    media=$work/media
    # One iteration of every row: a minimum time of 0 stops after the first.
    min_time=0
    repetitions=1
    FFWRAPPER_BENCH_SMOKE=1
    export FFWRAPPER_BENCH_SMOKE
else
    build=${build:-$root/build-bench}
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DFFWRAPPER_SANITIZE= \
        -DFFWRAPPER_BUILD_TESTS=OFF -DFFWRAPPER_BUILD_TOOLS=ON >/dev/null
    cmake --build "$build" --target benchmarks -j "$(nproc)" >/dev/null
    media=$build/bench-media
fi

# Clips: constant-rate MPEG-2 video and MP2 audio in MPEG-TS, remuxed to
# MP4: about 50 MB each for the full run, about 1 MB for smoke; and H.264 in
# MP4 at the same rate, whose NAL units the tool looks inside.
mkdir -p "$media"
if [ "$mode" = smoke ]; then
    size=160x120 seconds=2 rate=4M
else
    size=1280x720 seconds=20 rate=19M
fi
if [ ! -s "$media/healthy.ts" ] || [ ! -s "$media/healthy.mp4" ] || [ ! -s "$media/healthy-avc.mp4" ] ||
    [ ! -e "$media/$size-$seconds-$rate" ]; then
    rm -f "$media"/*
    ffmpeg -nostdin -v error -y \
        -f lavfi -i "testsrc2=size=$size:rate=25" \
        -f lavfi -i "sine=frequency=440:sample_rate=48000" -t "$seconds" \
        -c:v mpeg2video -b:v "$rate" -minrate "$rate" -maxrate "$rate" -bufsize 2M -g 25 \
        -c:a mp2 -b:a 192k -f mpegts "$media/healthy.ts"
    ffmpeg -nostdin -v error -y -i "$media/healthy.ts" -c copy -f mp4 "$media/healthy.mp4"
    ffmpeg -nostdin -v error -y \
        -f lavfi -i "testsrc2=size=$size:rate=25" \
        -f lavfi -i "sine=frequency=440:sample_rate=48000" -t "$seconds" \
        -c:v libx264 -preset ultrafast -b:v "$rate" -maxrate "$rate" -bufsize 2M -g 25 \
        -c:a aac -b:a 192k -f mp4 "$media/healthy-avc.mp4"
    touch "$media/$size-$seconds-$rate"
fi
FFWRAPPER_BENCH_MEDIA=$media
export FFWRAPPER_BENCH_MEDIA

# Picture dumps go to tmpfs when there is one.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    FFWRAPPER_BENCH_DUMPS=$(mktemp -d /dev/shm/ffwrapper-bench.XXXXXX)
    trap 'rm -rf "$work" "$FFWRAPPER_BENCH_DUMPS"' EXIT INT TERM
else
    FFWRAPPER_BENCH_DUMPS=$work/dumps
    mkdir -p "$FFWRAPPER_BENCH_DUMPS"
fi
export FFWRAPPER_BENCH_DUMPS

found=0
status=0
for binary in "$build"/bench/bench_*; do
    [ -x "$binary" ] || continue
    found=1
    name=$(basename "$binary")
    echo "== $name" >&2
    "$binary" --benchmark_filter="$filter" --benchmark_min_time="$min_time" \
        --benchmark_repetitions="$repetitions" \
        --benchmark_out="$work/$name.json" --benchmark_out_format=json >"$work/$name.txt" 2>&1 || {
        echo "run.sh: $name failed:" >&2
        cat "$work/$name.txt" >&2
        status=1
    }
done
[ "$found" = 1 ] || { echo "run.sh: no benchmark binaries in $build/bench" >&2; exit 1; }

echo "machine: $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
echo "mode: $mode, min time ${min_time}s, repetitions $repetitions (medians shown)"
echo
python3 "$here/table.py" "$work"/*.json || status=1
exit "$status"
