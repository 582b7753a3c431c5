// SPDX-License-Identifier: MIT
#pragma once

/// @file
/// Differences between the FFmpeg versions the library builds against
/// (Debian 12's 5.1 and Debian 13's 7.1), kept in one place. Everything else
/// uses the names below or the APIs both versions have.
/// @ingroup startup

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/version.h>
#include <libavformat/avformat.h>
#include <libavformat/version.h>
#include <libavutil/fifo.h>
#include <libavutil/frame.h>
#include <libavutil/version.h>
}

#include <boost/assert/source_location.hpp>
#include <boost/current_function.hpp>

#include <cerrno>
#include <cstddef>
#include <cstdint>

/// Where a throw happens, recorded with the function's signature
/// ("AVPacket *CreatePacket(size_t)"). BOOST_CURRENT_LOCATION gives that with
/// Boost 1.74 but only GCC's bare function name ("CreatePacket") with 1.83.
#define FFWRAPPER_THROW_SITE ::boost::source_location(__FILE__, __LINE__, BOOST_CURRENT_FUNCTION)

#if LIBAVCODEC_VERSION_MAJOR >= 59
// FFmpeg 5 removed the lock manager; my_lockmgr_cb keeps its protocol with
// FFmpeg 4's operation values.
enum AVLockOp {
    AV_LOCK_CREATE = 0,
    AV_LOCK_OBTAIN = 1,
    AV_LOCK_RELEASE = 2,
    AV_LOCK_DESTROY = 3,
};
#endif

namespace Kelbrin::Proc::compat {

// FFmpeg 6.1 moved the side data the container gives a stream (display
// matrix, mastering display and the like) from the stream into its codec
// parameters.
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(60, 30, 102)

/// The stream's side data: `count` entries from the returned pointer.
inline const AVPacketSideData* StreamSideData(const AVStream* stream, int& count)
{
    count = stream->codecpar->nb_coded_side_data;
    return stream->codecpar->coded_side_data;
}

/// Adds `size` zeroed bytes of side data of `type` to a stream a muxer will
/// write; null when FFmpeg has no memory for it.
inline std::uint8_t* AddStreamSideData(AVStream* stream, AVPacketSideDataType type, std::size_t size)
{
    AVPacketSideData* added = av_packet_side_data_new(&stream->codecpar->coded_side_data,
                                                      &stream->codecpar->nb_coded_side_data, type, size, 0);
    return added ? added->data : nullptr;
}

#else

inline const AVPacketSideData* StreamSideData(const AVStream* stream, int& count)
{
    count = stream->nb_side_data;
    return stream->side_data;
}

inline std::uint8_t* AddStreamSideData(AVStream* stream, AVPacketSideDataType type, std::size_t size)
{
    return av_stream_new_side_data(stream, type, size);
}

#endif

}  // namespace Kelbrin::Proc::compat

// FFmpeg 7 removed AVFifoBuffer (libavutil 59), the old channel fields of
// AVCodecParameters and AV_CODEC_ID_AYUV (libavcodec 61), and made the AVIO
// write callback's buffer const (libavformat 61).
#define FFWRAPPER_HAS_AVFIFOBUFFER (LIBAVUTIL_VERSION_MAJOR < 59)
#define FFWRAPPER_HAS_OLD_CHANNEL_FIELDS (LIBAVCODEC_VERSION_MAJOR < 61)
#define FFWRAPPER_HAS_CODEC_ID_AYUV (LIBAVCODEC_VERSION_MAJOR < 61)
// avcodec_get_supported_config replaces AVCodec's format lists (libavcodec 61.13).
#define FFWRAPPER_HAS_SUPPORTED_CONFIG (LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(61, 13, 100))

namespace Kelbrin::Proc::compat {

/// Rows of Kelbrin::g_videoCodecs: AYUV's row exists only where FFmpeg has the id.
constexpr std::size_t kVideoCodecRows = FFWRAPPER_HAS_CODEC_ID_AYUV ? 193 : 192;

/// The byte buffer an AVIO write callback receives.
#if LIBAVFORMAT_VERSION_MAJOR >= 61
using WriteBuffer = const std::uint8_t*;
#else
using WriteBuffer = std::uint8_t*;
#endif

// ---- The audio FIFO ----
//
// FIFO_write serves FFmpeg's byte FIFO: AVFifoBuffer on FFmpeg 5.1, which
// FFmpeg 7 replaced with AVFifo (counted in elements, here bytes). Sizes are
// in bytes on both.

#if FFWRAPPER_HAS_AVFIFOBUFFER
using Fifo = AVFifoBuffer;

// The old AVFifoBuffer API is deprecated in 5.1 in favour of AVFifo, which
// cannot serve an AVFifoBuffer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
/// A FIFO of `capacity` bytes, or null.
inline Fifo* FifoAlloc(unsigned int capacity)
{
    return av_fifo_alloc(capacity);
}
inline void FifoFree(Fifo** fifo)
{
    av_fifo_freep(fifo);
}
/// Bytes stored.
inline int FifoStored(const Fifo* fifo)
{
    return av_fifo_size(fifo);
}
/// Bytes that fit without growing.
inline int FifoSpace(const Fifo* fifo)
{
    return av_fifo_space(fifo);
}
/// Grows the FIFO to `capacity` bytes in all; negative on failure, FIFO unchanged.
inline int FifoGrowTo(Fifo* fifo, unsigned int capacity)
{
    return av_fifo_realloc2(fifo, capacity);
}
/// Appends `size` bytes that fit; negative on failure.
inline int FifoWrite(Fifo* fifo, const void* data, int size)
{
    // FFmpeg only reads from the source; its parameter predates const.
    return av_fifo_generic_write(fifo, const_cast<void*>(data), size, nullptr);
}
/// Copies out the first `size` bytes without removing them.
inline int FifoPeek(Fifo* fifo, void* out, int size)
{
    return av_fifo_generic_peek(fifo, out, size, nullptr);
}
/// Removes the first `size` bytes into `out`.
inline int FifoRead(Fifo* fifo, void* out, int size)
{
    return av_fifo_generic_read(fifo, out, size, nullptr);
}
#pragma GCC diagnostic pop

#else
using Fifo = AVFifo;

inline Fifo* FifoAlloc(unsigned int capacity)
{
    return av_fifo_alloc2(capacity, 1, 0);
}
inline void FifoFree(Fifo** fifo)
{
    av_fifo_freep2(fifo);
}
// AVFifo counts elements; the byte counts multiply by the element size.
inline int FifoStored(const Fifo* fifo)
{
    return static_cast<int>(av_fifo_can_read(fifo) * av_fifo_elem_size(fifo));
}
inline int FifoSpace(const Fifo* fifo)
{
    return static_cast<int>(av_fifo_can_write(fifo) * av_fifo_elem_size(fifo));
}
inline int FifoGrowTo(Fifo* fifo, unsigned int capacity)
{
    const std::size_t elem = av_fifo_elem_size(fifo);
    const std::size_t current = av_fifo_can_read(fifo) + av_fifo_can_write(fifo);
    const std::size_t wanted = capacity / elem;
    return wanted > current ? av_fifo_grow2(fifo, wanted - current) : 0;
}
// A byte count that is not a whole number of elements cannot be written.
inline int FifoWrite(Fifo* fifo, const void* data, int size)
{
    const std::size_t elem = av_fifo_elem_size(fifo);
    if (size < 0 || static_cast<std::size_t>(size) % elem != 0) return AVERROR(EINVAL);
    return av_fifo_write(fifo, data, static_cast<std::size_t>(size) / elem);
}
inline int FifoPeek(Fifo* fifo, void* out, int size)
{
    const std::size_t elem = av_fifo_elem_size(fifo);
    if (size < 0 || static_cast<std::size_t>(size) % elem != 0) return AVERROR(EINVAL);
    return av_fifo_peek(fifo, out, static_cast<std::size_t>(size) / elem, 0);
}
inline int FifoRead(Fifo* fifo, void* out, int size)
{
    const std::size_t elem = av_fifo_elem_size(fifo);
    if (size < 0 || static_cast<std::size_t>(size) % elem != 0) return AVERROR(EINVAL);
    return av_fifo_read(fifo, out, static_cast<std::size_t>(size) / elem);
}
#endif

// ---- Channel fields of codec parameters ----

/// Whether AVCodecParameters still has `channels` and `channel_layout`
/// beside `ch_layout`.
constexpr bool kHasOldChannelFields = FFWRAPPER_HAS_OLD_CHANNEL_FIELDS;

#if FFWRAPPER_HAS_OLD_CHANNEL_FIELDS
// Deprecated in 5.1 in favour of ch_layout, which callers fill as well;
// FFmpeg 5.1's demuxers still fill the old fields.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
/// Writes the old count and mask (nothing where FFmpeg lacks them).
inline void SetOldChannelFields(AVCodecParameters* par, int channels, std::uint64_t mask)
{
    par->channels = channels;
    par->channel_layout = mask;
}
/// The old count, 0 where FFmpeg lacks it.
inline int OldChannelCount(const AVCodecParameters* par)
{
    return par->channels;
}
/// The old mask, 0 where FFmpeg lacks it.
inline std::uint64_t OldChannelMask(const AVCodecParameters* par)
{
    return par->channel_layout;
}
#pragma GCC diagnostic pop
#else
inline void SetOldChannelFields(AVCodecParameters*, int, std::uint64_t) {}
inline int OldChannelCount(const AVCodecParameters*)
{
    return 0;
}
inline std::uint64_t OldChannelMask(const AVCodecParameters*)
{
    return 0;
}
#endif

// ---- Frames and codecs ----

#if LIBAVUTIL_VERSION_MAJOR >= 59
/// Whether the frame is marked as a key frame (AV_FRAME_FLAG_KEY from FFmpeg 6.1 on).
inline bool IsKeyFrame(const AVFrame* frame)
{
    return (frame->flags & AV_FRAME_FLAG_KEY) != 0;
}
inline void SetKeyFrame(AVFrame* frame, bool key)
{
    frame->flags = key ? (frame->flags | AV_FRAME_FLAG_KEY) : (frame->flags & ~AV_FRAME_FLAG_KEY);
}
#else
inline bool IsKeyFrame(const AVFrame* frame)
{
    return frame->key_frame != 0;
}
inline void SetKeyFrame(AVFrame* frame, bool key)
{
    frame->key_frame = key ? 1 : 0;
}
#endif

#if FFWRAPPER_HAS_SUPPORTED_CONFIG
/// The pixel formats an encoder takes, AV_PIX_FMT_NONE-terminated; null when unknown.
inline const AVPixelFormat* SupportedPixelFormats(const AVCodec* codec)
{
    const void* formats = nullptr;
    if (avcodec_get_supported_config(nullptr, codec, AV_CODEC_CONFIG_PIX_FORMAT, 0, &formats, nullptr) < 0) {
        return nullptr;
    }
    return static_cast<const AVPixelFormat*>(formats);
}
/// The sample formats an encoder takes, AV_SAMPLE_FMT_NONE-terminated; null when unknown.
inline const AVSampleFormat* SupportedSampleFormats(const AVCodec* codec)
{
    const void* formats = nullptr;
    if (avcodec_get_supported_config(nullptr, codec, AV_CODEC_CONFIG_SAMPLE_FORMAT, 0, &formats, nullptr) < 0) {
        return nullptr;
    }
    return static_cast<const AVSampleFormat*>(formats);
}
#else
inline const AVPixelFormat* SupportedPixelFormats(const AVCodec* codec)
{
    return codec->pix_fmts;
}
inline const AVSampleFormat* SupportedSampleFormats(const AVCodec* codec)
{
    return codec->sample_fmts;
}
#endif

}  // namespace Kelbrin::Proc::compat
