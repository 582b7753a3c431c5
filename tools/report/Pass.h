// SPDX-License-Identifier: MIT
#pragma once

// One pass over a file's packets: what each stream's packets showed, what
// went wrong between them, and whether the file was read to its end.

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Input.h"
#include "LogCount.h"
#include "Readers.h"

namespace inspect {

/// Something that went wrong between two packets of the pass: a read the
/// input refused, a seek forward, an error FFmpeg logged.
struct PassEvent {
    enum class Kind { FailedRead, Jump, FFmpegError };
    Kind kind;
    ByteRange bytes;  // the failed read's position (empty range), the jump; {0, 0} for an error
};

/// Time stamps that jumped ahead between two packets of one stream with
/// events between them: what the damage there cost that stream.
struct StreamLoss {
    std::int64_t from;         // end of the packet before, stream time base
    std::int64_t to;           // dts of the packet after
    std::size_t eventsBefore;  // PassResult::events up to the packet before
    std::size_t eventsAfter;   // up to the packet after
    /// Right after a packet flagged corrupt, with no event needed: the
    /// demuxer saw the bytes break and the stream's time shows what went.
    bool afterCorrupt = false;
};

/// What one stream's packets showed.
struct StreamCount {
    std::int64_t packets = 0;
    std::int64_t bytes = 0;
    std::int64_t keyPackets = 0;
    std::int64_t longestGop = 0;  // most packets from one key packet to the next, that one excluded
    std::int64_t minSize = -1;    // -1: no packet
    std::int64_t maxSize = -1;
    std::int64_t unsetDts = 0;                 // packets without a decoding time stamp
    std::int64_t nonMonotonic = 0;             // decoding time stamps not above the one before
    std::int64_t gaps = 0;                     // steps of more than a second and three packet durations
    std::int64_t firstTime = AV_NOPTS_VALUE;   // earliest pts (else dts), stream time base
    std::int64_t endTime = AV_NOPTS_VALUE;     // latest pts (else dts) plus duration
    std::int64_t latestTime = AV_NOPTS_VALUE;  // latest pts or dts
    std::int64_t lastStep = 0;                 // the last step between dts, for packets without a duration
    /// Steps ahead across events (candidates: the report keeps those whose
    /// events were damage), and steps ahead shorter than a gap within a few
    /// packets after one flagged corrupt (lost for certain: where two
    /// recordings were joined the clock goes back or jumps by a gap there).
    std::vector<StreamLoss> losses;
    /// Steps back across events: the demuxer's clock started again after
    /// them, so the time lost there is not in the time stamps (`from` is the
    /// end of the packet before, `to` the dts after).
    std::vector<StreamLoss> restarts;
    std::int64_t durationSum = 0;  // of every packet's duration
    bool durationsKnown = true;    // every packet had one
    /// Packets of length-prefixed H.264 or HEVC whose NAL units hold a run of
    /// zeros, or a prefix longer than the packet (NalUnits.h): damage that
    /// reads back whole and costs no time.
    struct NalDamage {
        std::int64_t packets = 0;
        std::int64_t firstAt = -1;  // the first such packet's byte position; -1: unknown
    };
    NalDamage zeroedNal;
    NalDamage overrunNal;

    /// Adds one packet of a stream whose time base is `base`; `events` is
    /// how many events the pass has seen so far; `noticed`: FFmpeg said a
    /// packet of this stream was corrupt since the one before.
    void Add(const AVPacket* packet, AVRational base, std::size_t events = 0, bool noticed = false);
    /// endTime - firstTime in seconds; negative when unknown.
    double MeasuredSeconds(AVRational base) const;

private:
    std::int64_t m_gop = 0;
    std::int64_t m_lastDts = AV_NOPTS_VALUE;
    std::int64_t m_lastDuration = 0;
    std::size_t m_lastEvents = 0;
    int m_corruptReach = 0;  // packets still to look at after one flagged corrupt
};

/// One pass over the packets.
struct PassResult {
    std::vector<StreamCount> counts;  // every stream, those found while reading included
    std::vector<AVRational> timeBases;
    unsigned int streamsAtStart = 0;
    int result = 0;  // the reader's last result
    std::int64_t packets = 0;
    std::int64_t bytes = 0;
    int corruptPackets = 0;              // flagged corrupt by the demuxer
    int corruptNotices = 0;              // packets FFmpeg's demuxing said were corrupt while reading
    std::int64_t furthestPacketEnd = 0;  // within the file
    bool anyPosition = false;            // some packet said where it came from
    std::int64_t stoppedAt = 0;          // the I/O context's position, within the file
    std::vector<PassEvent> events;       // in the order they happened
    /// Streams the demuxer added while reading whose codec FFmpeg does not
    /// know: what damaged bytes looked like to it, never streams of the file.
    struct Unidentified {
        unsigned int index;
        std::string kind;  // FFmpeg's media type
    };
    std::vector<Unidentified> unidentified;
    bool IsUnidentified(std::size_t index) const;
};

/// Reads packets with `reader` until it returns an error, handing each to
/// `onPacket` (may be empty). `complaints`, when given, are the counts
/// FFmpeg's records go to while reading: each new error is an event.
PassResult ReadPackets(MediaInput& input, const ReaderEntry& reader, bool showProgress,
                       const std::function<void(AVPacket*)>& onPacket, const FFmpegComplaints* complaints = nullptr);

/// Whether the file was read to its end, from what the tool saw rather than
/// from the reader's word alone: the reader returned end of file, every read
/// the stream refused was later got past (bytes at or beyond it were
/// delivered afterwards), and, once reads failed, packets came from beyond
/// the furthest failed read and nothing after the furthest byte read while
/// reading packets was left unread (the stream's end came, for a stream
/// without a size).
struct Verdict {
    bool toEnd = false;
    int error = 0;    // when not: the reader's error, or the read error that stopped it
    std::string why;  // when not
};
Verdict Judge(const PassResult& pass, const ByteObserver& observer);

}  // namespace inspect
