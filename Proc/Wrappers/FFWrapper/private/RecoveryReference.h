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
#include <vector>

#include "Fnd/IO/Stream.h"
#include "Proc/Wrappers/FFWrapper/private/RecoveryTrack.h"

namespace Kelbrin {
namespace Proc {
namespace recovery {

struct ReferenceModel {
    /// The streams as FFmpeg describes them, opened on no file.
    details::UniquePtr<AVFormatContext, details::CustomDeleterAVFormatFreeContext> streams;
    std::vector<Track> tracks;
    std::vector<std::uint32_t> tags;  // the reference's sample entry types (hvc1 or hev1, ...)
    int video = -1;
    int audio = -1;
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
