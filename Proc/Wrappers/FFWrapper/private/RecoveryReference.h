// SPDX-License-Identifier: MIT
#pragma once

// What a finished reference recording says about the streams of an
// unfinished one: codec parameters and sample entries, frame durations, the
// chunk layout and the rules its samples follow. Private to the library:
// not installed.

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <string>
#include <vector>

#include "Fnd/IO/Stream.h"
#include "Proc/Wrappers/FFWrapper/Mp4Recovery.h"
#include "Proc/Wrappers/FFWrapper/private/RecoveryTrack.h"

namespace Kelbrin {
namespace Proc {
namespace recovery {

struct ReferenceModel {
    /// The streams that can be recovered as FFmpeg describes them, opened on
    /// no file; each stream's id is its index in the reference.
    details::UniquePtr<AVFormatContext, details::CustomDeleterAVFormatFreeContext> streams;
    std::vector<Track> tracks;        // by stream of `streams`
    std::vector<std::uint32_t> tags;  // the reference's sample entry types (hvc1 or hev1, ...)
    /// The reference's other streams, and why.
    std::vector<Mp4DroppedTrack> dropped;
    /// The H.264 or HEVC stream, whose pictures are timed by their order
    /// counts (also after damage); the PCM stream, whose runs follow the
    /// reference's chunk layout. -1 for none; at most one of each.
    int video = -1;
    int audio = -1;
    /// Audio streams of the same codec parameters, whose frames only their
    /// place in the file tells apart: for each such set, the order their
    /// samples take between other streams' samples (each run between those
    /// holds whole cycles of it), by stream of `streams`. Sets the reference
    /// lays out in no such cycle are told apart by time.
    std::vector<std::vector<int>> twinCycles;
    /// The largest sample of a dropped stream; 0 for none.
    std::int64_t droppedMaxSample = 0;
    /// The longest NAL unit a sample may hold.
    std::int64_t maxNal = 0;
};

/// Reads the reference from its start into `model` (left in place, since
/// the walk keeps references to its tracks). Throws as the Mp4Recovery
/// constructor documents for the reference.
void ReadReference(IInputStream& reference, ReferenceModel& model);

}  // namespace recovery
}  // namespace Proc
}  // namespace Kelbrin
