// SPDX-License-Identifier: MIT
#pragma once

// Scoped owners of the FFmpeg objects the tool makes itself, on the same
// single-owner pattern as the library's holders.

#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <memory>

#include "Proc/Wrappers/FFWrapper/FFWrapper.h"
#include "Proc/Wrappers/FFWrapper/SafeTypes.h"

namespace inspect {

struct InputContextDeleter {
    void operator()(AVFormatContext* ctx) const noexcept { avformat_close_input(&ctx); }
};
using InputContextPtr = std::unique_ptr<AVFormatContext, InputContextDeleter>;

struct OutputContextDeleter {
    void operator()(AVFormatContext* ctx) const noexcept { avformat_free_context(ctx); }
};
using OutputContextPtr = std::unique_ptr<AVFormatContext, OutputContextDeleter>;

/// An AVIOContext with its buffer; FFmpeg may have replaced the buffer it
/// was given, so the context's current one is freed.
struct IOContextDeleter {
    void operator()(AVIOContext* pb) const noexcept
    {
        if (pb) av_freep(&pb->buffer);
        avio_context_free(&pb);
    }
};
using IOContextPtr = std::unique_ptr<AVIOContext, IOContextDeleter>;

/// Packets come from the library's CreatePacket and go back through
/// ReleasePacket, which drops the payload reference and the structure.
struct PacketDeleter {
    void operator()(AVPacket* packet) const noexcept { ReleasePacket(&packet); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

inline PacketPtr NewPacket()
{
    return PacketPtr(CreatePacket(0));
}

using FramePtr = Kelbrin::Proc::details::UniquePtr<AVFrame, Kelbrin::Proc::details::CustomDeleterAVFrameFree>;

}  // namespace inspect
