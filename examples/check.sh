#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the three examples and checks what they report against one another:
# the tone that encode_tone writes is read back by read_packets with the same
# number of packets, translate finds every pair, failures give their exit
# codes. With the ffmpeg command-line tool, also a damaged MPEG-TS clip.
#
# usage: check.sh <directory of the example programs>
set -euo pipefail

if [[ $# -ne 1 ]]; then
    echo "usage: $0 <directory of the example programs>" >&2
    exit 2
fi
bin=$(cd "$1" && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/ffwrapper-examples.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

failures=0
fail()
{
    echo "FAIL: $*"
    failures=$((failures + 1))
}
# Runs an example, keeping its output in $tmp/out; checks its exit code.
expect_exit()
{
    local code=$1
    shift
    local rc=0
    "$@" >"$tmp/out" 2>"$tmp/err" || rc=$?
    if [[ $rc -ne $code ]]; then
        cat "$tmp/out" "$tmp/err"
        fail "$(basename "$1") ${*:2} exited with $rc, expected $code"
        return 1
    fi
}

echo "== translate"
if expect_exit 0 "$bin/translate"; then
    grep -q 'every translation came back' "$tmp/out" || fail "translate did not confirm the round trips"
    grep -Eq '^  aac +-> audio/aac +-> aac$' "$tmp/out" || fail "translate has no aac row"
    grep -Eq '^   2 stereo .* -> 0x3 .*\(stereo\) -> 2$' "$tmp/out" || fail "translate has no stereo row"
fi

for output in tone.m4a:audio/aac tone.mka:audio/mp2; do
    file=$tmp/${output%%:*}
    codec=${output#*:}
    echo "== encode_tone $(basename "$file") $codec, then read_packets"
    expect_exit 0 "$bin/encode_tone" "$file" "$codec" || continue
    cat "$tmp/out"
    written=$(sed -n 's/^wrote \([0-9]*\) packets.*/\1/p' "$tmp/out")
    [[ -n "$written" && "$written" -gt 50 ]] || fail "encode_tone wrote '$written' packets"
    expect_exit 0 "$bin/read_packets" "$file" || continue
    read=$(sed -n 's/^\([0-9]*\) packets, reader result: End of file$/\1/p' "$tmp/out")
    [[ "$read" == "$written" ]] || fail "read_packets read '$read' packets of $written"
    grep -q "stream 0: audio $codec" "$tmp/out" || fail "read_packets did not name $codec"
    grep -Eq '^  0\+: pts -?[0-9]+, dts -?[0-9]+, dur [0-9]+, size [0-9]+, flags 1$' "$tmp/out" \
        || fail "read_packets did not print packets with the library's printer"
done

echo "== failures"
printf 'no media here\n%.0s' $(seq 300) >"$tmp/notes.bin"
if expect_exit 1 "$bin/read_packets" "$tmp/notes.bin"; then
    grep -q "Can't open '$tmp/notes.bin' as media" "$tmp/err" || fail "no reason given for a file that is not media"
fi
expect_exit 1 "$bin/read_packets" "$tmp/missing.mkv" || true
expect_exit 2 "$bin/read_packets" || true
expect_exit 1 "$bin/encode_tone" "$tmp/tone.unknown-extension" || true
expect_exit 2 "$bin/encode_tone" || true

if command -v ffmpeg >/dev/null; then
    echo "== read_packets on a damaged MPEG-TS clip"
    ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i testsrc=size=160x120:rate=25 \
        -f lavfi -i sine=frequency=1000 -t 2 -c:v mpeg4 -c:a mp2 "$tmp/clip.ts"
    cp "$tmp/clip.ts" "$tmp/damaged.ts"
    dd if=/dev/zero of="$tmp/damaged.ts" bs=1024 seek=80 count=16 conv=notrunc status=none
    expect_exit 0 "$bin/read_packets" "$tmp/clip.ts" && intact=$(sed -n 's/^\([0-9]*\) packets, .*/\1/p' "$tmp/out")
    if expect_exit 0 "$bin/read_packets" "$tmp/damaged.ts"; then
        damaged=$(sed -n 's/^\([0-9]*\) packets, reader result: End of file$/\1/p' "$tmp/out")
        # Packets past the damage are read too: most of the clip survives.
        [[ -n "$damaged" && "$damaged" -gt $((intact * 3 / 4)) ]] \
            || fail "read_packets read '$damaged' packets of a damaged clip with $intact"
    fi
fi

if [[ $failures -ne 0 ]]; then
    echo "$failures example check(s) failed"
    exit 1
fi
echo "example checks passed"
