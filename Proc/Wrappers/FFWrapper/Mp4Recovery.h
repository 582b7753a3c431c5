// SPDX-License-Identifier: MIT
#pragma once

// Reading MP4 and QuickTime recordings whose index (moov) was never written:
// the file holds its sample data (mdat) but nothing says where one sample
// ends and the next begins. A finished recording from the same source (same
// codecs and settings) supplies what the index would have: the streams'
// codec parameters and sample descriptions, frame durations and the chunk
// layout. The sample boundaries are found in the data itself:
//   - H.264 and HEVC: length-prefixed NAL units, each header, length and
//     payload checked (no start-code emulation, allowed types, the types the
//     reference uses); an access unit ends where the next one starts;
//   - MPEG-4 Part 2: start codes; a picture ends at the next sample's start
//     code, or earlier where a chain of the other streams' frames runs up to
//     it exactly;
//   - MJPEG: one JPEG picture, SOI to EOI;
//   - MP3: the frame length its header gives;
//   - AAC and ALAC: the raw frame that FFmpeg's decoder, set up as the
//     reference says, accepts (MP4 has no sync word); the frame length is the
//     shortest one the decoder takes;
//   - PCM (every width and byte order: twos, sowt, in24, in32, fl32, fl64,
//     lpcm, ...): a run of audio starts only where the reference's chunk
//     layout lets one start (after another stream's sample, or at the start
//     of the data), holds a whole number of the reference's packets, is no
//     longer than the longest run the reference holds, and ends where the
//     next sample of another stream (or the data) starts; its packets are the
//     reference's packet size;
//   - timecode ('tmcd'): fixed-size samples, where the reference has them
//     all before any other sample.
// Where several streams could take a sample (two AAC streams), the one
// whose next sample is due first takes it.
// Bytes that fit no stream are skipped: reading picks up again at the first
// place where a sample fits and the sample after it fits too (a frame a
// decoder delimits must be of a size the reference's have, and lead on to a
// sample that marks itself where the recording has such). A PCM run whose
// end lies in damage has no end to find, so it is skipped with the damage:
// damage never comes out as audio, at the cost of the intact audio packets
// of that run.
//
// Every stream of the reference of those codecs is recovered, as many of
// each as it has; any other stream is dropped (Dropped() says why) and its
// samples are skipped as bytes that fit no stream. MPEG-4 Part 2 beside PCM
// is refused: nothing marks where a picture ends and the audio begins.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Fnd/IO/Stream.h"
#include "Proc/Wrappers/FFWrapper/Export.h"

namespace Kelbrin {
namespace Proc {

/// How a recovery treats what damage costs. The default is what a recovery
/// without settings does.
struct Mp4RecoverySettings {
    /// The time that skipped damage held.
    enum class LostTime {
        /// Closed up: after the damage every stream goes on from where the
        /// one furthest on had got to, so the streams stay in step and the
        /// file has no hole.
        CloseUp,
        /// Kept: every stream goes on from there plus the time the skipped
        /// bytes held, estimated from the recording's own byte rate before
        /// them (bytes recovered per second of the furthest stream).
        KeepGap,
    };
    LostTime lostTime = LostTime::CloseUp;

    /// Video pictures after damage up to the next key picture, which may
    /// refer to pictures lost in it.
    enum class Undecodable {
        /// Delivered: a decoder shows them with errors until the key
        /// picture.
        Keep,
        /// Passed over and counted as skipped bytes; with HEVC also the
        /// leading pictures (RASL) of that key picture, which refer to
        /// pictures before it. Their time still passes, so the streams
        /// stay in step.
        Drop,
    };
    Undecodable undecodable = Undecodable::Keep;

    /// Called on the reading thread now and then while a recovery walks the
    /// recording (at least every 16 MiB, damage included), with the offset
    /// reached and the recording's size: for a progress line. What it
    /// throws is caught and ignored. Empty: not called.
    std::function<void(std::int64_t reached, std::int64_t size)> progress;
};

/// What a recovery has found so far.
struct Mp4RecoveryStats {
    /// Bytes of sample data in the recording's mdat boxes (as far as the
    /// file reaches).
    std::int64_t mdatBytes = 0;
    /// Bytes delivered in packets.
    std::int64_t recoveredBytes = 0;
    /// Bytes passed over: damage (with whatever the walk could not tell
    /// from it, such as a PCM run whose end was damaged), an incomplete
    /// last sample, and pictures dropped by Mp4RecoverySettings::Drop.
    std::int64_t skippedBytes = 0;
    /// Separate runs of skipped damage (dropped pictures are not runs).
    std::int64_t skippedRuns = 0;
    /// Packets delivered, by stream index.
    std::vector<std::int64_t> packets;
};

/// A stream of the reference that the recovery leaves out, and why.
struct Mp4DroppedTrack {
    /// Its index among the reference's streams.
    int referenceIndex = -1;
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    AVCodecID codec = AV_CODEC_ID_NONE;
    /// The sample entry type (e.g. 'tmcd'), as FFmpeg's codec_tag.
    std::uint32_t tag = 0;
    /// One line, e.g. "the walk cannot delimit ac3 samples".
    std::string reason;
};

/// An unfinished recording opened with a finished reference.
///
/// The streams are borrowed, never owned. The reference is read only in the
/// constructor; the recording is read by the constructor, ReadPacket and
/// WriteRepaired, so it must outlive the object. Both are framework streams
/// (not paths) so that any source the framework reads from can be repaired,
/// through the same I/O glue as the library's other container code.
///
/// Not thread-safe: one thread at a time uses an object and its streams.
class FFWRAPPER_API Mp4Recovery {
public:
    /// Reads the reference from its start (through FFmpeg's MP4/QuickTime
    /// demuxer, in a SafeInputFormatContext named "reference"), finds the
    /// recording's
    /// mdat boxes and checks the recording against the reference on its
    /// first samples (up to 64): they must fit the reference's streams
    /// without a gap until every stream has had one, and the first key
    /// picture must decode with the reference's parameters at its size.
    /// The reference's own samples must come out whole under the rules above
    /// (an AAC frame that ends in zero bytes does not, for one).
    /// What the reference may cost is bounded by its size: the samples its
    /// index lists, and those read from it, must each come to no more bytes
    /// than the reference holds (samples never share bytes), else it is
    /// refused as damaged before its samples are read. Both streams must be
    /// able to say their size and to read at any position (a file, not a
    /// pipe): the recording is read from its start more than once.
    /// Throws what SafeInputFormatContext throws for a reference FFmpeg
    /// cannot open (Kelbrin::Proc::ParserException "Can't open 'reference' as
    /// media: ...", Kelbrin::Core::IOException when it cannot be read);
    /// Kelbrin::Core::IOException "Can't read the recording: <reason>" when
    /// the recording's first byte cannot be read at its position (a pipe:
    /// "Illegal seek", and the text says a pipe cannot be recovered);
    /// Kelbrin::Proc::ParserException (TagDescription says why) when the
    /// reference has no stream of a kind listed above (the text names each
    /// stream and why: "Nothing in the reference can be recovered; stream 0:
    /// ..."), or MPEG-4 Part 2 beside PCM, when its samples come to more
    /// than its size
    /// ("The reference is damaged: ..."), when the recording has no mdat
    /// box, or when the recording does not match the reference ("... does
    /// not match the reference ..."); Kelbrin::Core::MemoryException when
    /// memory runs out for the reference's index, the read window, a sample
    /// or FFmpeg (TagBlockSize: the bytes asked for; for FFmpeg's decoder,
    /// which does not say, the largest packet it is given), std::bad_alloc
    /// when a small record of the recovery cannot be allocated (its size is
    /// not known). Nothing is left allocated after a throw.
    Mp4Recovery(IInputStream& reference, IInputStream& recording);
    /// The same, with `settings` (copied) for what damage costs; the
    /// constructor above takes the defaults.
    Mp4Recovery(IInputStream& reference, IInputStream& recording, const Mp4RecoverySettings& settings);
    ~Mp4Recovery();

    Mp4Recovery(const Mp4Recovery&) = delete;
    Mp4Recovery& operator=(const Mp4Recovery&) = delete;

    /// The recovered streams as FFmpeg describes them: nb_streams, and for
    /// each stream codecpar, time_base and avg_frame_rate copied from the
    /// reference, and id, its index among the reference's streams (they
    /// differ where a stream is dropped). Packets carry these stream
    /// indexes. The context is not opened on any file. Never null.
    const AVFormatContext* Streams() const noexcept;

    /// The next sample in file order, with av_read_frame's rules: returns 0
    /// with a reference-counted packet in `pkt` (which the caller unrefs),
    /// or a negative FFmpeg code with `pkt` blank: AVERROR_EOF after the
    /// last sample, AVERROR(ENOMEM), AVERROR(EINVAL) for a null `pkt`.
    /// A packet carries stream_index, pos (its offset in the recording),
    /// size, dts from the reference's first dts and frame duration, pts
    /// (equal to dts for audio; for video from the picture order count, with
    /// the reference's reorder delay), duration and AV_PKT_FLAG_KEY (IDR and
    /// IRAP pictures; every audio packet). After skipped damage every stream
    /// goes on from one time, closed up or with the gap kept as the settings
    /// say, so the streams stay within about a frame of each other; the
    /// first video picture after it is timed from the picture order counts
    /// of the pictures that follow it (up to the next key picture), so
    /// every picture keeps its presentation order and pts >= dts. Never
    /// throws.
    int ReadPacket(AVPacket* pkt) noexcept;

    /// What ReadPacket has delivered and skipped so far.
    const Mp4RecoveryStats& Stats() const noexcept;

    /// The reference's streams that are not recovered, each with the reason
    /// (in the reference's order); their bytes in the recording are passed
    /// over as skipped. Empty when every stream is recovered.
    const std::vector<Mp4DroppedTrack>& Dropped() const noexcept;

    /// Writes a finished file with every sample found in the recording (from
    /// its start, whatever ReadPacket has read; its position is not
    /// disturbed) into `out` through a SafeOutputFormatContext. Once
    /// ReadPacket has reached the end, the samples it delivered are written
    /// again from where they lie, without a second walk (the same file);
    /// otherwise the recording is walked anew. MP4 when the
    /// codecs fit it with the reference's sample entry types, QuickTime
    /// otherwise (PCM in 'sowt' or 'twos', on every FFmpeg; MJPEG; timecode), with the
    /// reference's sample entry types where the muxer knows them. `out` must
    /// be seekable. Where damage left a gap in a PCM stream's times, the
    /// file has silence for it (QuickTime times PCM by its sample count, so
    /// the audio after a gap would come early); the returned counts are the
    /// recovered samples only.
    /// Returns what was written. Throws what SafeOutputFormatContext throws
    /// (Kelbrin::Core::IOException "Can't write ... 'repaired': <FFmpeg's
    /// reason>"), Kelbrin::Core::IOException "Can't read the recording: the
    /// sample at offset N can no longer be read" when a delivered sample's
    /// bytes cannot be read again, Kelbrin::Core::MemoryException when memory runs out for a
    /// sample or the read window (TagBlockSize: the bytes asked for),
    /// std::bad_alloc when a small record cannot be allocated; `out` may
    /// then hold a partial file.
    Mp4RecoveryStats WriteRepaired(IOutputStream& out);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace Proc
}  // namespace Kelbrin

/// recovery->ReadPacket(pkt), for callers that read packets through a
/// function with av_read_frame's shape; AVERROR(EINVAL) for a null recovery.
FFWRAPPER_API int av_read_frame_recovered(Kelbrin::Proc::Mp4Recovery* recovery, AVPacket* pkt);
