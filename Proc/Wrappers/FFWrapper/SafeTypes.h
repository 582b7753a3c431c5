// SPDX-License-Identifier: MIT
#pragma once

/// @file
/// Scoped owners of FFmpeg objects. Each constructor acquires its object or
/// throws, so a constructed holder always holds a usable object; the owning
/// holders free it exactly once when destroyed. The holders are not copyable,
/// and not movable either: a moved-from holder would be an empty one, which
/// no caller should ever see. C++17 still lets functions return them by value.
///
/// A holder and its FFmpeg object are used by one thread at a time.
///
/// The holders are defined here, inline, and are not exported; only
/// CustomDeleterAVFreeCodecCtx::deleter and the type information of
/// SafeSwsContext::Exception are.
/// @ingroup holders

// FFmpeg's headers need UINT64_C, which C++ defines only through <cstdint>.
#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <memory>

#include "Fnd/Exception/Exception.h"
#include "Proc/Wrappers/FFWrapper/CodecList.h"
#include "Proc/Wrappers/FFWrapper/Compat.h"
#include "Proc/Wrappers/FFWrapper/Deleters.h"
#include "Proc/Wrappers/FFWrapper/Export.h"

namespace Kelbrin {
namespace Proc {

/// @addtogroup holders
/// @{

/// A heap frame with one image buffer (av_image_alloc, lines aligned to 32)
/// for a scratch picture. The buffer is not reference-counted: it belongs to
/// the holder, which frees it before the frame.
class SafeFrame {
public:
    /// Throws Core::MemoryException "Unable to allocate memory for AVFrame
    /// struct" (block size sizeof(AVFrame)) when the frame cannot be
    /// allocated, and "Unable to allocate memory for AVFrame data" (block
    /// size from av_image_get_buffer_size, a negative error code widened;
    /// TagFrameWidth the width) when the image cannot. Nothing stays
    /// allocated after a throw.
    SafeFrame(AVPixelFormat format, int width, int height, int aspectNum, int aspectDen);
    ~SafeFrame();

    SafeFrame(const SafeFrame&) = delete;
    SafeFrame& operator=(const SafeFrame&) = delete;

    /// The frame: format, size and sample aspect set, key_frame 0, data and
    /// linesize from av_image_alloc. Never null.
    AVFrame* get() const noexcept { return m_frame.get(); }

private:
    details::UniquePtr<AVFrame, details::CustomDeleterAVFrameFree> m_frame;
    // Release the frame's buffer references when destroyed; the frames made
    // here have none.
    const bool m_releaseReferences;
    // The image buffer behind data[0] is this holder's to free.
    const bool m_ownsImage;
};

/// FFmpeg's default encoder for a codec identifier. Owns nothing: FFmpeg's
/// codec descriptions are static.
class SafeCodec {
public:
    /// Throws EncoderException "Can't find encoder by ID" with TagCodecID the
    /// text identifier of `id`; when the text tables lack `id`, the lookup's
    /// Conf::FormatException leaves instead.
    explicit SafeCodec(AVCodecID id);

    /// The encoder; never null.
    const AVCodec* get() const noexcept { return m_codec; }

private:
    const AVCodec* m_codec;
};

/// Owns a codec context from avcodec_alloc_context3.
class SafeCodecContext {
public:
    /// Throws ParserException "Can't create codec context" when FFmpeg
    /// cannot allocate the context.
    explicit SafeCodecContext(const AVCodec* codec);

    SafeCodecContext(const SafeCodecContext&) = delete;
    SafeCodecContext& operator=(const SafeCodecContext&) = delete;

    /// The context, to open and configure; never null.
    AVCodecContext* get() const noexcept { return m_context.get(); }

private:
    details::UniquePtr<AVCodecContext, details::CustomDeleterAVFreeCodecCtx> m_context;
};

/// Owns an image scaler from sws_getContext.
class SafeSwsContext {
public:
    /// Thrown when the scaler cannot be created; holds the constructor's
    /// arguments as passed (the caller's flags, before any substitution).
    /// Owns nothing the pointers designate.
    class FFWRAPPER_API Exception : public ::Kelbrin::Exception {
    public:
        Exception(int srcW_, int srcH_, AVPixelFormat srcFormat_, SwsFilter* srcFilter_, int dstW_, int dstH_,
                  AVPixelFormat dstFormat_, SwsFilter* dstFilter_, int flags_, const double* param_)
            : srcW(srcW_),
              srcH(srcH_),
              srcFormat(srcFormat_),
              srcFilter(srcFilter_),
              dstW(dstW_),
              dstH(dstH_),
              dstFormat(dstFormat_),
              dstFilter(dstFilter_),
              flags(flags_),
              param(param_)
        {
        }
        ~Exception() noexcept override {}

        int srcW;
        int srcH;
        AVPixelFormat srcFormat;
        SwsFilter* srcFilter;
        int dstW;
        int dstH;
        AVPixelFormat dstFormat;
        SwsFilter* dstFilter;
        int flags;
        const double* param;
    };

    /// A scaler for the given conversion. When source and destination sizes
    /// are equal, SWS_POINT replaces `flags`: no interpolation is needed.
    /// Throws SafeSwsContext::Exception "Can't create transformation".
    SafeSwsContext(int srcW, int srcH, AVPixelFormat srcFormat, int dstW, int dstH, AVPixelFormat dstFormat, int flags,
                   SwsFilter* srcFilter, SwsFilter* dstFilter, const double* param);

    SafeSwsContext(const SafeSwsContext&) = delete;
    SafeSwsContext& operator=(const SafeSwsContext&) = delete;

    /// The scaler, for sws_scale; never null.
    SwsContext* get() const noexcept { return m_context.get(); }

private:
    details::UniquePtr<SwsContext, details::CustomDeleterSwsFreeContext> m_context;
};

namespace details {

/// Where the inline holders below throw from: this header by its path from the
/// include root. BOOST_CURRENT_LOCATION would record the path the including
/// program compiled the header under, a path of that build machine.
inline boost::source_location HolderThrowSite(std::uint_least32_t line, const char* function) noexcept
{
    return boost::source_location("Proc/Wrappers/FFWrapper/SafeTypes.h", line, function);
}

}  // namespace details

inline SafeFrame::SafeFrame(AVPixelFormat format, int width, int height, int aspectNum, int aspectDen)
    : m_frame(av_frame_alloc()), m_releaseReferences(false), m_ownsImage(true)
{
    if (!m_frame) {
        ThrowWithStack(Core::MemoryException("Unable to allocate memory for AVFrame struct", sizeof(AVFrame)),
                       details::HolderThrowSite(__LINE__, BOOST_CURRENT_FUNCTION));
    }
    if (av_image_alloc(m_frame->data, m_frame->linesize, width, height, format, 32) < 0) {
        // The frame member frees the frame as the exception leaves.
        const std::int64_t needed = av_image_get_buffer_size(format, width, height, 32);
        ThrowWithStack(
            Core::MemoryException("Unable to allocate memory for AVFrame data", static_cast<std::uint64_t>(needed))
                << Core::MemoryException::TagFrameWidth(width),
            details::HolderThrowSite(__LINE__, BOOST_CURRENT_FUNCTION));
    }
    m_frame->format = format;
    m_frame->width = width;
    m_frame->height = height;
    compat::SetKeyFrame(m_frame.get(), false);
    m_frame->sample_aspect_ratio = AVRational{aspectNum, aspectDen};
}

inline SafeFrame::~SafeFrame()
{
    // The image first: releasing the frame resets data[0] without freeing it.
    if (m_ownsImage) {
        av_freep(&m_frame->data[0]);
    }
    if (m_releaseReferences) {
        av_frame_unref(m_frame.get());
    }
    m_frame.reset();
}

inline SafeCodec::SafeCodec(AVCodecID id) : m_codec(avcodec_find_encoder(id))
{
    if (!m_codec) {
        // C++17 evaluates the left operand of << first, so the text lookup runs
        // after the description is attached; if it throws, its error leaves.
        ThrowWithStack(EncoderException()
                           << TagDescription("Can't find encoder by ID") << TagCodecID(CodecIDToTextID(id)),
                       details::HolderThrowSite(__LINE__, BOOST_CURRENT_FUNCTION));
    }
}

inline SafeCodecContext::SafeCodecContext(const AVCodec* codec) : m_context(avcodec_alloc_context3(codec))
{
    if (!m_context) {
        ThrowWithStack(ParserException() << TagDescription("Can't create codec context"),
                       details::HolderThrowSite(__LINE__, BOOST_CURRENT_FUNCTION));
    }
}

inline SafeSwsContext::SafeSwsContext(int srcW, int srcH, AVPixelFormat srcFormat, int dstW, int dstH,
                                      AVPixelFormat dstFormat, int flags, SwsFilter* srcFilter, SwsFilter* dstFilter,
                                      const double* param)
{
    const bool sameSize = srcW == dstW && srcH == dstH;
    const int chosenFlags = sameSize ? SWS_POINT : flags;
    m_context.reset(
        sws_getContext(srcW, srcH, srcFormat, dstW, dstH, dstFormat, chosenFlags, srcFilter, dstFilter, param));
    if (!m_context) {
        ThrowWithStack(Exception(srcW, srcH, srcFormat, srcFilter, dstW, dstH, dstFormat, dstFilter, flags, param)
                           << TagDescription("Can't create transformation"),
                       details::HolderThrowSite(__LINE__, BOOST_CURRENT_FUNCTION));
    }
}

/// @}

}  // namespace Proc
}  // namespace Kelbrin
