// SPDX-License-Identifier: MIT
#pragma once

// Scoped owners of the FFmpeg objects the tool makes itself, with the
// library's deleters.

#include "Proc/Wrappers/FFWrapper/Deleters.h"
#include "Proc/Wrappers/FFWrapper/FFWrapper.h"

namespace inspect {

/// Packets come from the library's CreatePacket and go back through
/// ReleasePacket, which drops the payload reference and the structure.
using PacketPtr = Kelbrin::Proc::details::UniquePtr<AVPacket, Kelbrin::Proc::details::CustomDeleterReleasePacket>;

inline PacketPtr NewPacket()
{
    return PacketPtr(CreatePacket(0));
}

using FramePtr = Kelbrin::Proc::details::UniquePtr<AVFrame, Kelbrin::Proc::details::CustomDeleterAVFrameFree>;

}  // namespace inspect
