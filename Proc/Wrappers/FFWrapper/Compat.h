// SPDX-License-Identifier: MIT
#pragma once

/// @file
/// Differences between the FFmpeg versions the library builds against, kept in
/// one place.
/// @ingroup startup

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/version.h>
#include <libavformat/avformat.h>
}

#include <cstddef>
#include <cstdint>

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
