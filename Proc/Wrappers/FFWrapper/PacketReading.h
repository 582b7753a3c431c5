// SPDX-License-Identifier: MIT
#pragma once

/// @file
/// The packet readers: drop-in replacements for av_read_frame that read past
/// damaged data.
/// @ingroup container_io

// FFmpeg's headers need UINT64_C, which C++ defines only through <cstdint>.
#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
}

#include "Proc/Wrappers/FFWrapper/Export.h"

/// @addtogroup container_io
/// @par Packet reading
/// Drop-in replacements for av_read_frame that get past damaged data: they
/// retry AVERROR(EAGAIN) up to 20 times and, while more than 102400 bytes of
/// the file lie beyond the position reached, skip 1024 bytes forward with a
/// byte seek and read again. They return what av_read_frame returns and never
/// throw; a healthy file reads exactly as with av_read_frame.
///
/// End of file means the container delivered its last packet. A reader that
/// gives up before it (no skip possible, the byte seek refused, or the
/// demuxer ending after a skip before any packet came) returns the read
/// error it met, never end of file; after a damaged range that was crossed,
/// the real end still reads as end of file. AVERROR(ENOMEM) is returned at
/// once: lost memory is not damage.
///
/// Every call ends in bounded work: it stops skipping once it has read about
/// twice the file's size through the I/O context, and skips after which the
/// demuxer ended without reading a byte double (2048, 4096, ... bytes), so a
/// stream that over-reports its size costs a few dozen seeks. A format
/// context is used by one thread at a time.
/// @{

/// Calls av_read_frame_fixed_current.
FFWRAPPER_API int av_read_frame_fixed(AVFormatContext* s, AVPacket* pkt);
/// Returns end of file, AVERROR(ENOENT), AVERROR(ENXIO) and AVERROR(ENODEV)
/// at once (an end of file right after skipping past a read error is
/// skipped past too); skips forward on other errors.
FFWRAPPER_API int av_read_frame_fixed_current(AVFormatContext* s, AVPacket* pkt);
/// Skips forward on every error, end of file included; never returns an
/// empty packet; after a read that went more than 1000000 bytes past its
/// packet, seeks 128000 bytes beyond the packet.
FFWRAPPER_API int av_read_frame_fixed_new(AVFormatContext* s, AVPacket* pkt);
/// Reads past damage in every container: byte skips as
/// av_read_frame_fixed_current does where the demuxer resumes at bytes
/// (MPEG-TS, MPEG-PS, AVI, Ogg, FLV); where it does not, it lets a demuxer
/// that moves on by itself read on (MP4 steps past a sample it cannot read),
/// then seeks by time (avformat_seek_file) to the key-frame entries of the
/// container's own index that lie past the failure, nearest first, until a
/// read succeeds. After such a seek it drops packets that lie before the
/// failure in the file, so no packet comes twice or out of its stream's
/// order. Returns end of file only when the container delivered its last
/// packet, the read error when nothing further can be reached (a container
/// without an index, such as Matroska without cues, cannot be resynchronised
/// by time), AVERROR(ENOMEM) at once. Work per call is bounded by the read
/// budget above, the container's sample count and its index. A healthy file
/// reads exactly as with av_read_frame.
FFWRAPPER_API int av_read_frame_resync(AVFormatContext* s, AVPacket* pkt);
/// @}
