// SPDX-License-Identifier: MIT
#pragma once

/// @file
/// The packet readers: drop-in replacements for av_read_frame that read past
/// damaged data.
/// @ingroup container_io

// FFmpeg's headers need UINT64_C, which C++ defines only through <cstdint>.
#include <cstdint>
#include <memory>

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
/// Three mends of those rules. A failed attempt that got further into the file
/// without a read error (the demuxer searching its own way through bad data:
/// an Ogg page search, MPEG-TS giving up a sync search with AVERROR(EAGAIN))
/// is read again at once: it is neither a retry nor a reason to skip. In a
/// lone PCM stream a skip lands on the grid the demuxer cuts the data in
/// (whole packets of sample frames), so what follows is audio, not noise.
/// A packet of a stream that appeared within the call, cut short by a read
/// error or by the file's end, that its decoder rejects is garbage taken for
/// a header (FLV past a failed read): it is not delivered, and the call
/// skips on from 1024 bytes past where it began, as after a failed attempt.
///
/// End of file means the container delivered its last packet. A reader that
/// gives up before it (no skip possible, the byte seek refused, or the
/// demuxer ending after a skip before any packet came) returns the read
/// error it met, never end of file; after a damaged range that was crossed,
/// the real end still reads as end of file. AVERROR(ENOMEM) is returned at
/// once: lost memory is not damage.
///
/// Every call ends in bounded work: it stops skipping once it has re-read
/// about twice the file's size (bytes read beyond the ground an attempt
/// gained; reading on through the file costs nothing), and skips after which
/// the demuxer ended without reading a byte double (2048, 4096, ... bytes),
/// so a stream that over-reports its size costs a few dozen seeks. A format
/// context is used by one thread at a time.
///
/// The first three readers give FFmpeg's time stamps as they come.
/// av_read_frame_resync and Kelbrin::Proc::ResyncReader give each packet the
/// time the intact file gives it, by container:
/// - MPEG-TS, MPEG-PS, Matroska/WebM, FLV, Ogg, MXF store time stamps:
///   FFmpeg's are kept (a packet the container has not timed yet, as Ogg's
///   before the page that ends them, keeps AV_NOPTS_VALUE).
/// - MP4/MOV: FFmpeg steps over a sample it cannot read, as a naive retry
///   loop does, but then gives every later sample of its stream the
///   composition offset of the one before. So the reader reads on to the
///   first packet past the damage, then seeks by time (which counts the
///   offsets right) to where the samples from the earliest one not yet
///   delivered come in the file's order, and reads on from there; it
///   checks each place it tries by reading a few packets. So what the
///   naive loop reads on to comes too, each packet on its true time.
/// - AVI: every packet gets the time of its chunk's entry in the index,
///   which records every chunk's position.
/// - Streams without time stamps (ADTS, AC-3, DTS, MP3, WAV, W64, AU, AIFF):
///   from the byte position and the stream's rate, whenever the positions
///   jump (a skip, or the demuxer passing over garbage by itself): exact for
///   PCM and for packets of one size (constant bit rate); otherwise FFmpeg's
///   count stands where it agrees within 0.1 s and a tenth of the span.
///   Byte skips go on into the last 102400 bytes (time comes from the
///   position, so nothing is lost by it): in a 1 MB MP3 the tail guard
///   alone is a tenth of the file. In a lone PCM stream a skip is FFmpeg's
///   seek by time to the sample it lands on (a byte seek makes FFmpeg count
///   from 0 again), so FFmpeg's own time is true after it, in every call.
/// - A stream's dts never falls back.
/// - Garbage taken for a header after damage (FLV reads a tag of any type
///   and size from it) is not delivered, and reading goes on just past
///   where it began: a stream that appears after damage and that no
///   decoder takes, and a packet of more than 64 KiB cut short by a read
///   error or the end of the file that is a new stream's first or over
///   four times its stream's largest packet (a sixteenth of the file in a
///   call that saw none of that stream).
///
/// av_read_frame_resync keeps nothing between calls, so what needs an
/// earlier packet (the position rule's rate and last packet outside PCM, a
/// dts lifted so as not to fall back, the packets to drop after a seek, the
/// streams known before damage) holds only within one call: each call is a
/// ResyncReader that lives for that call. FFmpeg keeps none of it where a
/// caller can read it, and a table kept by the library for each context
/// would be hidden state. Use a ResyncReader for every rule across a whole
/// file.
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
/// (MPEG-TS, MPEG-PS, AVI, Ogg, FLV); where it does not, it steps over the
/// samples that fail and seeks by time past them (MP4/MOV), or lets a
/// demuxer that moves on by itself read on, then seeks by time
/// (avformat_seek_file) to the key-frame entries of the container's own
/// index that lie past the failure, nearest first, until a read succeeds. After such a seek it drops
/// packets that lie before the failure in the file, so no packet comes twice
/// or out of its stream's order. Times as the rules above say, within the
/// call. Returns end of file only when the container delivered its last
/// packet, the read error when nothing further can be reached (a container
/// without an index, such as Matroska without cues, cannot be
/// resynchronised by time), AVERROR(ENOMEM) at once. Work per call is
/// bounded by the budget above, the container's sample count and its index.
/// A healthy file reads exactly as with av_read_frame.
FFWRAPPER_API int av_read_frame_resync(AVFormatContext* s, AVPacket* pkt);
/// @}

namespace Kelbrin {
namespace Proc {

/// av_read_frame_resync with a memory: reads one format context and keeps,
/// from one Read to the next, what the time rules above need (per stream:
/// the last packet's position and time, the rate, the offset to FFmpeg's
/// count since the last jump, the furthest position delivered; the streams
/// known before damage). Use one reader per context, from the first packet
/// on, and read the context through it only; it never throws. Not
/// thread-safe: one thread at a time, as the context.
class FFWRAPPER_API ResyncReader {
public:
    /// Reads `s`, which must outlive the reader; nothing is read yet.
    explicit ResyncReader(AVFormatContext* s);
    ~ResyncReader();
    ResyncReader(const ResyncReader&) = delete;
    ResyncReader& operator=(const ResyncReader&) = delete;

    /// The next packet, by av_read_frame's rules (as av_read_frame_resync).
    int Read(AVPacket* pkt);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace Proc
}  // namespace Kelbrin
