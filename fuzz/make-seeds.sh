#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes each fuzz target's seed corpus in DIR/<target>/ (default: fuzz-seeds
# under the current directory). Media comes from the ffmpeg command-line
# tool; the other seeds are small byte programs in each target's input
# format (see the comment at the top of each fuzzer). Nothing is committed.
set -euo pipefail
out="${1:-fuzz-seeds}"
mkdir -p "$out"/{demux_fuzzer,decode_dump_fuzzer,options_fuzzer,mem_fuzzer,text_fuzzer,recovery_fuzzer,holder_fuzzer}
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
# A seed is a control prefix (printf escapes) followed by a file.
seed() {
  local file="$1" prefix="$2" target="$3" name="$4"
  { printf '%b' "$prefix"; cat "$file"; } >"$out/$target/$name"
}

# A 32-bit little-endian number as bytes.
le32() { printf '%b' "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) \
  $((($1 >> 16) & 255)) $((($1 >> 24) & 255)))"; }

video=(-f lavfi -i testsrc=size=32x24:rate=10:duration=0.4)
audio=(-f lavfi -i sine=frequency=440:sample_rate=8000:duration=0.4)
made=0
# Makes $work/NAME with ffmpeg; a failure (an encoder missing from the build)
# skips that seed only.
try() {
  local name="$1"
  shift
  if ff "$@"; then
    made=$((made + 1))
    return 0
  fi
  echo "make-seeds: skipped $name (ffmpeg failed)" >&2
  rm -f "$work/$name"
  return 1
}

# Containers for the demuxer: each read once with every reader, and once
# repeated past the readers' tail guard.
try clip.mkv "${video[@]}" "${audio[@]}" -c:v mpeg4 -c:a flac -f matroska "$work/clip.mkv" || true
try clip.mp4 "${video[@]}" "${audio[@]}" -c:v mpeg4 -c:a aac -f mp4 "$work/clip.mp4" || true
try clip.avi "${video[@]}" "${audio[@]}" -c:v mjpeg -c:a pcm_s16le -f avi "$work/clip.avi" || true
try clip.ts "${video[@]}" "${audio[@]}" -c:v mpeg2video -c:a mp2 -f mpegts "$work/clip.ts" || true
try clip.mpg "${video[@]}" "${audio[@]}" -c:v mpeg2video -c:a mp2 -f mpeg "$work/clip.mpg" || true
try clip.flv "${video[@]}" "${audio[@]}" -c:v flv -c:a aac -f flv "$work/clip.flv" || true
try clip.ogg "${audio[@]}" -c:a flac -f ogg "$work/clip.ogg" || true
try clip.wav "${audio[@]}" -c:a pcm_s16le -f wav "$work/clip.wav" || true
try clip.mp3 "${audio[@]}" -c:a libmp3lame -f mp3 "$work/clip.mp3" || true
for file in "$work"/clip.*; do
  [ -e "$file" ] || continue
  base="$(basename "$file")"
  seed "$file" '\x00' demux_fuzzer "$base-fixed"
  seed "$file" '\x01' demux_fuzzer "$base-current"
  seed "$file" '\x02' demux_fuzzer "$base-new"
  seed "$file" '\x06' demux_fuzzer "$base-new-repeated"
  seed "$file" '\x03' demux_fuzzer "$base-resync"
  seed "$file" '\x07' demux_fuzzer "$base-resync-repeated"
done

# The holder over failing bytes: a control byte (1: the bad bytes throw),
# where the bad range begins and its length (32-bit little-endian each),
# then the file. Ranges at a third and in the second half of each clip.
for file in "$work"/clip.*; do
  [ -e "$file" ] || continue
  base="$(basename "$file")"
  size=$(stat -c %s "$file")
  for control in 0 1; do
    { printf '%b' "\\x0$control"; le32 $((size / 3)); le32 $((size / 10)); cat "$file"; } \
      >"$out/holder_fuzzer/$base-third-$control"
    { printf '%b' "\\x0$control"; le32 $((size / 2)); le32 $((size / 4)); cat "$file"; } \
      >"$out/holder_fuzzer/$base-half-$control"
  done
done

# The holder over an AVI whose second video chunk in the movi list becomes a
# JUNK chunk that swallows the next four chunks, with a small video chunk of
# its own every 512 bytes of its body; the bad range starts in that body,
# far enough in that a reader that resumes where the failed skip over the
# JUNK chunk left FFmpeg delivers hidden chunks more than 2 kB before it.
if [ -e "$work/clip.avi" ]; then
  movi=$(grep -obUa movi "$work/clip.avi" | head -n 1 | cut -d: -f1)
  chunks=($(grep -obUa '00dc\|01wb' "$work/clip.avi" | awk -F: -v m="${movi:-0}" '$1 > m { print $1 }'))
  if [ -n "$movi" ] && [ "${#chunks[@]}" -ge 7 ]; then
    junk=${chunks[2]}
    body=$((chunks[6] - junk - 8))
    cp "$work/clip.avi" "$work/junk.avi"
    { printf 'JUNK'; le32 "$body"; } | dd of="$work/junk.avi" bs=1 seek="$junk" conv=notrunc status=none
    for ((at = junk + 8; at + 24 <= junk + 8 + body; at += 512)); do
      { printf '00dc'; le32 16; printf 'Z%.0s' $(seq 16); } |
        dd of="$work/junk.avi" bs=1 seek="$at" conv=notrunc status=none
    done
    { printf '\x00'; le32 $((junk + 8 + 4700)); le32 500; cat "$work/junk.avi"; } >"$out/holder_fuzzer/junk.avi-hidden-chunks"
  fi
fi

# Pictures for the decoders: decoder choice (0 bmp, 1 png, 2 mjpeg), guide
# width and height (16-bit little-endian), then the picture. The guides lie
# inside, on and beyond the 16x12 picture.
picture=(-f lavfi -i testsrc=size=16x12:rate=1 -frames:v 1)
for fmt in bgr24 bgra pal8 rgb555le rgb565le gray monob rgb8; do
  try "p-$fmt.bmp" "${picture[@]}" -c:v bmp -pix_fmt "$fmt" -f image2 "$work/p-$fmt.bmp" &&
    seed "$work/p-$fmt.bmp" '\x00\x10\x00\x0c\x00' decode_dump_fuzzer "bmp-$fmt" || true
done
for fmt in rgb24 rgba gray gray16be pal8 rgb48be ya8 monob; do
  try "p-$fmt.png" "${picture[@]}" -c:v png -pix_fmt "$fmt" -f image2 "$work/p-$fmt.png" &&
    seed "$work/p-$fmt.png" '\x01\x05\x00\x03\x00' decode_dump_fuzzer "png-$fmt" || true
done
for fmt in yuvj420p yuvj422p yuvj444p; do
  try "p-$fmt.jpg" "${picture[@]}" -c:v mjpeg -pix_fmt "$fmt" -f image2 "$work/p-$fmt.jpg" &&
    seed "$work/p-$fmt.jpg" '\x02\x64\x00\xff\xff' decode_dump_fuzzer "mjpeg-$fmt" || true
done

# Unfinished recordings for the recovery: a control byte, the reference's
# length (32-bit little-endian) and the reference, then the recording with
# its moov box (the last box) cut off, whole and cut in half.
tone2=(-f lavfi -i sine=frequency=880:sample_rate=8000:duration=0.6)
video2=(-f lavfi -i testsrc=size=32x24:rate=10:duration=0.6)
# Beyond one H.264/HEVC video and one AAC/PCM audio: a timecode track, two
# audio tracks, MP3, MPEG-4 Part 2, MJPEG beside big-endian PCM, ALAC,
# 24-bit PCM, 'lpcm' (a rate past 16 bits), AMR-NB in 3GP, and a subtitle
# track the recovery drops.
printf '1\n00:00:00,000 --> 00:00:00,300\nOne\n' >"$work/sub.srt"
# AMR-NB (FFmpeg has no encoder): a storage file of 12.2 kbit/s frames with
# the quality bit set and pseudo-random payloads, a silence descriptor and
# frames with no data between them; printed as escapes for printf '%b'.
amr_escapes() {
  local n i
  RANDOM=$1
  printf '#!AMR\\n'
  for ((n = 0; n < $2; n++)); do
    if ((n % 10 == 5)); then
      printf '\\x44\\x01\\x02\\x03\\x04\\x05'
    elif ((n % 10 > 5 && n % 10 < 8)); then
      printf '\\x7c'
    else
      printf '\\x3c'
      for ((i = 0; i < 31; i++)); do printf '\\x%02x' $((RANDOM % 256)); done
    fi
  done
}
printf '%b' "$(amr_escapes 1 20)" >"$work/rec.amr"
printf '%b' "$(amr_escapes 2 30)" >"$work/ref.amr"
for kind in h264-aac:libx264:aac:mp4 hevc-aac:libx265:aac:mp4 h264-pcm:libx264:pcm_s16le:mov \
  h264-aac-tmcd:libx264:aac:mp4:-timecode:01:00:00:00 h264-aac-aac:libx264:aac:mp4:+aac \
  h264-mp3:libx264:libmp3lame:mp4:-ar:22050 mpeg4-aac:mpeg4:aac:mp4 mjpeg-twos:mjpeg:pcm_s16be:mov:-pix_fmt:yuvj420p \
  h264-alac:libx264:alac:mov:-frame_size:1024 h264-in24:libx264:pcm_s24be:mov \
  h264-lpcm:libx264:pcm_s16le:mov:-ar:96000 h264-aac-sub:libx264:aac:mp4:+sub h264-samr:libx264:copy:3gp:+amr; do
  IFS=: read -r name vcodec acodec container more <<<"$kind"
  extra=()
  [ "$vcodec" = libx265 ] && extra=(-x265-params log-level=error)
  inputs=() maps=() refinputs=()
  case "$more" in
  +aac)
    inputs=(-f lavfi -i sine=frequency=660:sample_rate=11025:duration=0.6)
    maps=(-map 0 -map 1 -map 2 -ac:a:0 2)
    ;;
  +sub)
    inputs=(-i "$work/sub.srt")
    maps=(-map 0 -map 1 -map 2 -c:s mov_text)
    ;;
  +amr)
    inputs=(-i "$work/rec.amr")
    refinputs=(-i "$work/ref.amr")
    maps=(-map 0:v -map 2:a)
    ;;
  ?*) IFS=: read -r -a maps <<<"$more" ;;
  esac
  [ "${maps[0]:-}" = -timecode ] && maps=(-timecode "${more#-timecode:}")
  try "rec-$name" "${video[@]}" "${audio[@]}" "${inputs[@]}" -pix_fmt yuv420p -c:v "$vcodec" "${extra[@]}" -g 4 \
    -c:a "$acodec" "${maps[@]}" -f "$container" "$work/rec-$name" || continue
  [ ${#refinputs[@]} -gt 0 ] || refinputs=("${inputs[@]}")
  try "ref-$name" "${video2[@]}" "${tone2[@]}" "${refinputs[@]}" -pix_fmt yuv420p -c:v "$vcodec" "${extra[@]}" -g 4 \
    -c:a "$acodec" "${maps[@]}" -f "$container" "$work/ref-$name" || continue
  moov=$(grep -obUa moov "$work/rec-$name" | tail -n 1 | cut -d: -f1)
  [ -n "$moov" ] || continue
  head -c $((moov - 4)) "$work/rec-$name" >"$work/broken-$name"
  head -c $(((moov - 4) / 2)) "$work/rec-$name" >"$work/half-$name"
  refsize=$(stat -c %s "$work/ref-$name")
  for variant in broken half; do
    for control in 0 1; do
      { printf '%b' "\\x0$control"; le32 "$refsize"; cat "$work/ref-$name" "$work/$variant-$name"; } \
        >"$out/recovery_fuzzer/$name-$variant-$control"
    done
  done
done

if [ "$made" -eq 0 ]; then
  echo "make-seeds: ffmpeg made no media" >&2
  exit 1
fi

# Settings trees: control byte (1 = null slot), then nodes in prefix order.
# A node of three leaves: boolean "A" true, double "b" 0.75, integer "a" -12.
tree='\x04\x01\x03\x00\x02\x01\x01\x03\x00\x00\x00\x00\x00\x00\xe8\x3f\x02\x01\xf4\xff\xff\xff\xff\xff\xff\xff'
printf '%b' "\x00$tree" >"$out/options_fuzzer/leaves"
printf '%b' "\x01$tree" >"$out/options_fuzzer/leaves-null-slot"
# Nested nodes, a string needing escapes, a KIND_NONE leaf, an empty node.
printf '%b' '\x00\x04\x00\x04\x03\x04\x04a=\n\\\x05\x01\x07\x02\x04\x03\x02\x01\x05\x00\x00\x00\x00\x00\x4a\x93\x40\x06\x01\x04' \
  >"$out/options_fuzzer/nested"
printf '%b' '\x00\x03\x80\x00' >"$out/options_fuzzer/empty-string"

# Store programs: allocations, frees, reallocs and lockers, nested too.
printf '%b' '\x00\x10\x00\x20\x06\x00\x00\x30\x03\x00\x40\x02\x01\x07\x00\x10' >"$out/mem_fuzzer/lockers"
printf '%b' '\x06\x00\x06\x01\x00\x08\x07\x00\x08\x02\x00\x07' >"$out/mem_fuzzer/nested"
printf '%b' '\x00\xe5\x00\x10\x03\x00\x00\x03\x00\xf0\x04\x30\x05\x01\x05\x02\x00\xff' >"$out/mem_fuzzer/sizes"

# Text values: error code, haystack, needle, then the rest as zeros.
printf '%b' '\xbb\xb0\xb9\xdf\x0bHello World\x05WORLD\x01\x01\x01\x01\x01\x01\x01\x01' >"$out/text_fuzzer/eof-world"
printf '%b' '\xfb\xff\xff\xff\x03abc\x01x\x02\x07\x02\x03\x02\x03\x02\x03\x02\x03\x02\x02\x00\x01aa\x01b\x03\x02\x01c\x01d' \
  >"$out/text_fuzzer/eio-subtitles"
printf '%b' '\x00\xf0\xff\xff\x00\x00' >"$out/text_fuzzer/unknown-tag"
echo "seeds in $out"
