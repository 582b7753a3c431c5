// SPDX-License-Identifier: MIT
#pragma once

// Prints what the framework sees of a container and its streams, reads every
// packet with the chosen reader, and judges whether the file was read to its
// end.

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "Errors.h"
#include "Input.h"
#include "Options.h"
#include "Readers.h"

namespace inspect {

/// What one stream's packets showed.
struct StreamCount {
    std::int64_t packets = 0;
    std::int64_t bytes = 0;
    std::int64_t keyPackets = 0;
    std::int64_t longestGop = 0;  // most packets from one key packet to the next, that one excluded
    std::int64_t minSize = -1;    // -1: no packet
    std::int64_t maxSize = -1;
    std::int64_t unsetDts = 0;                // packets without a decoding time stamp
    std::int64_t nonMonotonic = 0;            // decoding time stamps not above the one before
    std::int64_t gaps = 0;                    // steps of more than a second and three packet durations
    std::int64_t firstTime = AV_NOPTS_VALUE;  // earliest pts (else dts), stream time base
    std::int64_t endTime = AV_NOPTS_VALUE;    // latest pts (else dts) plus duration
    /// The gaps counted above as [end of the packet before, next dts) in seconds.
    std::vector<std::pair<double, double>> gapTimes;

    /// Adds one packet of a stream whose time base is `base`.
    void Add(const AVPacket* packet, AVRational base);
    /// endTime - firstTime in seconds; negative when unknown.
    double MeasuredSeconds(AVRational base) const;

private:
    std::int64_t m_gop = 0;
    std::int64_t m_lastDts = AV_NOPTS_VALUE;
    std::int64_t m_lastDuration = 0;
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
    std::int64_t furthestPacketEnd = 0;  // within the file
    bool anyPosition = false;            // some packet said where it came from
    std::int64_t stoppedAt = 0;          // the I/O context's position, within the file
    /// Streams the demuxer added while reading whose codec FFmpeg does not
    /// know: what damaged bytes looked like to it, never streams of the file.
    struct Unidentified {
        unsigned int index;
        std::string kind;  // FFmpeg's media type
    };
    std::vector<Unidentified> unidentified;
    bool IsUnidentified(std::size_t index) const;
};

/// The time ranges, in seconds, in which every stream with packets on both
/// sides jumped over a gap: what damage or a reader's skips cost in time.
std::vector<std::pair<double, double>> SkippedTimes(const PassResult& pass);

/// Reads packets with `reader` until it returns an error, handing each to
/// `onPacket` (may be empty).
PassResult ReadPackets(MediaInput& input, const ReaderEntry& reader, bool showProgress,
                       const std::function<void(AVPacket*)>& onPacket);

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

/// Prints the report for `source` on `out` (problems on `err`) and returns
/// the exit code it earned: Ok, ReadError or OutputFailed. Throws ToolError
/// (Unreadable, NotMedia) when there is nothing to report on. `bytesRead`,
/// when given, gets the bytes the input delivered.
ExitCode Inspect(const Source& source, const Options& options, std::ostream& out, std::ostream& err,
                 std::int64_t* bytesRead = nullptr);

}  // namespace inspect
