// SPDX-License-Identifier: MIT
#pragma once

// Whether the packets read are the file's content: reading to the end of the
// bytes is not enough when the container promised more than came, FFmpeg
// complained, or damage cost some stream its time.

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Input.h"
#include "LogCount.h"
#include "Pass.h"

namespace inspect {

/// What damage cost one stream.
struct StreamDamage {
    std::size_t index = 0;
    /// Seconds of the stream's time that were lost around failed reads,
    /// seeks over bytes never read and FFmpeg's errors, and where.
    double skippedSeconds = 0;
    std::vector<std::pair<double, double>> skippedTimes;  // [begin, end), seconds
    /// Entries of the container's index (MP4 samples, Matroska cues, AVI
    /// chunks) whose packets never came.
    std::int64_t indexMissing = 0;
    /// Packets whose H.264 or HEVC NAL units were zeroed inside, or whose
    /// NAL lengths overrun the packet (StreamCount::zeroedNal, overrunNal).
    StreamCount::NalDamage zeroedNal;
    StreamCount::NalDamage overrunNal;
};

struct ContentVerdict {
    bool damaged = false;
    /// One sentence each, the same in the text report and the JSON one.
    std::vector<std::string> evidence;
    std::vector<StreamDamage> streams;  // every stream of the pass
    /// Where any stream lost time, merged.
    std::vector<std::pair<double, double>> skippedTimes;
};

/// Judges the content from the pass over `ctx`: damaged when reads failed
/// and were got past, some stream lost time across an event, packets the
/// index lists never came, the packets end well before the container's
/// duration (unless FFmpeg only estimated it from the bit rate), FFmpeg
/// logged an error, or a stream of a codec FFmpeg does not know appeared
/// while reading, or some stream's length-prefixed H.264 or HEVC packets
/// hold zeroed bytes inside a NAL unit or NAL lengths that overrun the
/// packet; packets flagged corrupt are then part of the evidence.
/// Time a stream lost just after a packet flagged (or called) corrupt is
/// lost at damage though no event came (see StreamCount::losses).
/// `complaints` are those of the whole inspection, opening included.
ContentVerdict JudgeContent(const AVFormatContext* ctx, const PassResult& pass, const ByteObserver& observer,
                            const FFmpegComplaints& complaints);

/// "0.80 s of stream 0 (3.20-4.00 s), ...", or "none".
std::string SkippedTimeText(const ContentVerdict& content);

}  // namespace inspect
