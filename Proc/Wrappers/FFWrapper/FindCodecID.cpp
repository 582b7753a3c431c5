// SPDX-License-Identifier: MIT
#include "Proc/Wrappers/FFWrapper/FindCodecID.h"

#include <cstdint>
#include <string>
#include <utility>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavformat/avformat.h>
}

#include "Conf/Int/FormatCodec.h"
#include "Proc/Wrappers/FFWrapper/CodecList.h"

namespace Kelbrin {
namespace Proc {

namespace {

// Object type indications of MP4 decoder descriptors. Searched from the top:
// where an object type repeats (0x40, 0x69) only its first row is found.
// The last row is an ordinary entry, not a terminator.
// clang-format off
const std::pair<AVCodecID, std::uint32_t> ff_mp4_obj_type[] = {
    {AV_CODEC_ID_MOV_TEXT, 0x08},
    {AV_CODEC_ID_MPEG4, 0x20},
    {AV_CODEC_ID_H264, 0x21},
    {AV_CODEC_ID_HEVC, 0x23},
    {AV_CODEC_ID_AAC, 0x40},
    {AV_CODEC_ID_MP4ALS, 0x40},
    {AV_CODEC_ID_MPEG2VIDEO, 0x61},
    {AV_CODEC_ID_MPEG2VIDEO, 0x60},
    {AV_CODEC_ID_MPEG2VIDEO, 0x62},
    {AV_CODEC_ID_MPEG2VIDEO, 0x63},
    {AV_CODEC_ID_MPEG2VIDEO, 0x64},
    {AV_CODEC_ID_MPEG2VIDEO, 0x65},
    {AV_CODEC_ID_AAC, 0x66},
    {AV_CODEC_ID_AAC, 0x67},
    {AV_CODEC_ID_AAC, 0x68},
    {AV_CODEC_ID_MP3, 0x69},
    {AV_CODEC_ID_MP2, 0x69},
    {AV_CODEC_ID_MPEG1VIDEO, 0x6A},
    {AV_CODEC_ID_MP3, 0x6B},
    {AV_CODEC_ID_MJPEG, 0x6C},
    {AV_CODEC_ID_PNG, 0x6D},
    {AV_CODEC_ID_JPEG2000, 0x6E},
    {AV_CODEC_ID_VC1, 0xA3},
    {AV_CODEC_ID_DIRAC, 0xA4},
    {AV_CODEC_ID_AC3, 0xA5},
    {AV_CODEC_ID_EAC3, 0xA6},
    {AV_CODEC_ID_DTS, 0xA9},
    {AV_CODEC_ID_TSCC2, 0xD0},
    {AV_CODEC_ID_VORBIS, 0xDD},
    {AV_CODEC_ID_DVD_SUBTITLE, 0xE0},
    {AV_CODEC_ID_QCELP, 0xE1},
    {AV_CODEC_ID_MPEG4SYSTEMS, 0x01},
    {AV_CODEC_ID_MPEG4SYSTEMS, 0x02},
    {AV_CODEC_ID_NONE, 0x00},
};
// clang-format on
static_assert(sizeof(ff_mp4_obj_type) / sizeof(ff_mp4_obj_type[0]) == 34, "one row per object type entry");

// One FFmpeg tag table at a time, so the first table's answer wins outright.
AVCodecID IdFromTables(unsigned int tag, const AVCodecTag* preferred, const AVCodecTag* fallback)
{
    const AVCodecTag* const first[] = {preferred, nullptr};
    const AVCodecID id = av_codec_get_id(first, tag);
    if (id != AV_CODEC_ID_NONE) return id;
    const AVCodecTag* const second[] = {fallback, nullptr};
    return av_codec_get_id(second, tag);
}

}  // namespace

std::string FindCodecVideoID(unsigned int tag)
{
    return CodecIDToTextID(IdFromTables(tag, avformat_get_riff_video_tags(), avformat_get_mov_video_tags()));
}

std::string FindCodecAudioID(unsigned int tag)
{
    return CodecIDToTextID(IdFromTables(tag, avformat_get_riff_audio_tags(), avformat_get_mov_audio_tags()));
}

std::string FindCodecID(unsigned int tag)
{
    std::string video = FindCodecVideoID(tag);
    if (video == Conf::IFormatCodec::CODEC_ID_NONE) return FindCodecAudioID(tag);
    return video;
}

std::string FindMP4CodecID(unsigned int objectType)
{
    for (const auto& row : ff_mp4_obj_type) {
        if (row.second == objectType) return CodecIDToTextID(row.first);
    }
    return std::string();
}

}  // namespace Proc
}  // namespace Kelbrin
