// SPDX-License-Identifier: MIT
#pragma once

/// @file
/// The deleters of FFmpeg objects, one per kind of object, and the single
/// owner they go with: every scoped FFmpeg object in the library and its
/// tools is a details::UniquePtr<T, Deleter> with one of these. Each accepts
/// null and frees through a local copy of the pointer.
///
/// CustomDeleterAVFreeCodecCtx::deleter, CustomDeleterAVIOContextFree,
/// CustomDeleterAVFormatCloseInput, CustomDeleterAVFormatFreeContext and
/// CustomDeleterSwrFree are exported (defined in the library); the others are
/// inline.
/// @ingroup holders

// FFmpeg's headers need UINT64_C, which C++ defines only through <cstdint>.
#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
// Freed out of line: users of the other deleters need no resampler header.
struct SwrContext;
}

#include <memory>

#include "Proc/Wrappers/FFWrapper/Export.h"

/// Declared with the packet functions in FFWrapper.h.
FFWRAPPER_API void ReleasePacket(AVPacket** packet);

namespace Kelbrin {
namespace Proc {

/// @addtogroup holders
/// @{

namespace details {

/// The move-only single owner every holder is built on.
template <class T, class Deleter>
using UniquePtr = std::unique_ptr<T, Deleter>;

/// Frees a frame with av_frame_free.
struct CustomDeleterAVFrameFree {
    void operator()(AVFrame* frame) const noexcept { av_frame_free(&frame); }
};

/// Frees a packet and its payload reference with av_packet_free (for packets
/// from av_packet_alloc; CreatePacket's go back through ReleasePacket).
struct CustomDeleterAVPacketFree {
    void operator()(AVPacket* packet) const noexcept { av_packet_free(&packet); }
};

/// Gives a packet from CreatePacket or CopyPacket back with ReleasePacket.
struct CustomDeleterReleasePacket {
    void operator()(AVPacket* packet) const noexcept { ReleasePacket(&packet); }
};

/// Frees a codec context with avcodec_free_context.
struct FFWRAPPER_API CustomDeleterAVFreeCodecCtx {
    /// Frees `ctx` through a local copy of the pointer; null does nothing.
    static void deleter(AVCodecContext* ctx) noexcept;
    void operator()(AVCodecContext* ctx) const noexcept { deleter(ctx); }
};

/// Closes a parser with av_parser_close.
struct CustomDeleterAVParserClose {
    void operator()(AVCodecParserContext* parser) const noexcept { av_parser_close(parser); }
};

/// Frees a scaler with sws_freeContext.
struct CustomDeleterSwsFreeContext {
    void operator()(SwsContext* ctx) const noexcept { sws_freeContext(ctx); }
};

/// Frees a resampler with swr_free.
struct FFWRAPPER_API CustomDeleterSwrFree {
    void operator()(SwrContext* ctx) const noexcept;
};

/// Frees an AVIOContext and the buffer it holds at that moment (FFmpeg may
/// have replaced the one it was given).
struct FFWRAPPER_API CustomDeleterAVIOContextFree {
    void operator()(AVIOContext* io) const noexcept;
};

/// Closes a demuxing context with avformat_close_input. A context with
/// custom I/O leaves its AVIOContext alone.
struct FFWRAPPER_API CustomDeleterAVFormatCloseInput {
    void operator()(AVFormatContext* ctx) const noexcept;
};

/// Frees a muxing context, or one opened on no file, with
/// avformat_free_context, which also runs the muxer's clean-up; its
/// AVIOContext is left alone.
struct FFWRAPPER_API CustomDeleterAVFormatFreeContext {
    void operator()(AVFormatContext* ctx) const noexcept;
};

}  // namespace details

/// @}

}  // namespace Proc
}  // namespace Kelbrin
