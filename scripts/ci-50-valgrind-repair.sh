#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# CI: MP4 repairs under valgrind's memcheck, one recording of each layout the
# recovery walks (H.264 + AAC, HEVC + AAC, H.264 + PCM), cut before its index
# was written: no invalid read or write, no decision on uninitialised bytes,
# nothing definitely lost. Installs valgrind when it is missing; uses the
# build that scripts/test.sh made (FFWRAPPER_BUILD_DIR or build/). Prints how
# long it took (about a minute on 2 cores).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FFWRAPPER_BUILD_DIR:-$root/build}"
start=$SECONDS

if ! command -v valgrind >/dev/null; then
    sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends valgrind
fi
tool="$build/bin/ffwrapper-inspect"
if [ ! -x "$tool" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" -j"$(nproc)" --target ffwrapper-inspect
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# NAME SECONDS TONE VIDEO AUDIO CONTAINER: a clip as a camera writes it, its
# index (moov) last.
clip() {
    local extra=()
    [ "$4" = libx265 ] && extra=(-x265-params log-level=error)
    ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "testsrc=size=160x120:rate=25:duration=$2" \
        -f lavfi -i "sine=frequency=$3:sample_rate=44100:duration=$2" -pix_fmt yuv420p -c:v "$4" -g 20 \
        "${extra[@]}" -c:a "$5" -f "$6" "$work/$1"
}
status=0
for layout in "libx264 aac mp4" "libx265 aac mp4" "libx264 pcm_s16le mov"; do
    read -r video audio container <<<"$layout"
    clip "reference.$container" 1.5 880 "$video" "$audio" "$container"
    clip "recording.$container" 3 440 "$video" "$audio" "$container"
    # Cut at 70 %: inside the sample data, so the index is gone.
    size=$(stat -c %s "$work/recording.$container")
    head -c $((size * 7 / 10)) "$work/recording.$container" >"$work/broken.$container"
    rm -f "$work/repaired.$container"
    echo "valgrind: repair of $video + $audio ($container)"
    if ! valgrind -q --error-exitcode=9 --leak-check=full --errors-for-leak-kinds=definite \
        "$tool" --reference "$work/reference.$container" "$work/broken.$container" \
        --repair "$work/repaired.$container" >"$work/report.txt"; then
        echo "valgrind: the repair of $video + $audio failed or memcheck found errors" >&2
        cat "$work/report.txt" >&2
        status=1
    fi
done
echo "valgrind repairs: $((SECONDS - start)) s"
exit $status
